// The code read protection word an image would write: the little-endian word at flash
// address 0x1FC of an image that starts at address 0, and nothing else.

#include <gtest/gtest.h>

#include "isp/IspCodeProtection.h"
#include "tests/isp/IntelHexWriter.h"

namespace {

using isptest::HexData;
using isptest::HexEnd;
using isptest::HexValue;

// The lowest byte comes first, as the word lies in flash: 0x12345678 becomes 78 56 34 12.
std::vector<uint8_t> LittleEndian(uint32_t word) {
    return {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
            static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24)};
}

// Code from 0 to 0x200 in records of 16 bytes, then the given records.
std::string Image(const std::string& records) {
    std::string text;
    // 32 records of 16 bytes fill 0 to 0x1FF, so the word at 0x1FC already holds pattern bytes.
    // The given records follow and overwrite them, which relies on a later record winning over an
    // earlier one.
    for (uint16_t at = 0; at < 0x200; at += 16) {
        text += HexData(at, isptest::PatternBytes(at, 16));
    }
    return text + records + HexEnd();
}

}  // namespace

TEST(IspCodeProtection, ReadsTheWordAt0x1FCOfAnImageAtAddressZero) {
    // In the row with the longer record, four zero bytes from 0x1F8 put the word at 0x1FC. Half
    // the word leaves pattern bytes at 0x1FE and 0x1FF, so no value matches. The short image ends
    // at 0xFB, and the RAM row places its word at 0x400001FC.
    const struct {
        const char* what;
        std::string text;
        IspCodeProtection expected;
    } cases[] = {
        {"CRP1", Image(HexData(0x1FC, LittleEndian(0x12345678))), IspCodeProtection::Crp1},
        {"CRP2", Image(HexData(0x1FC, LittleEndian(0x87654321))), IspCodeProtection::Crp2},
        {"CRP3", Image(HexData(0x1FC, LittleEndian(0x43218765))), IspCodeProtection::Crp3},
        {"NO_ISP", Image(HexData(0x1FC, LittleEndian(0x4E697370))), IspCodeProtection::NoIsp},
        // Part of a longer record, written over the code's own bytes.
        {"CRP3 inside a record",
         Image(HexData(0x1F8, {0, 0, 0, 0, 0x65, 0x87, 0x21, 0x43, 0, 0, 0, 0})),
         IspCodeProtection::Crp3},
        {"another word", Image(HexData(0x1FC, LittleEndian(0x12345679))), IspCodeProtection::None},
        {"CRP1 big-endian", Image(HexData(0x1FC, {0x12, 0x34, 0x56, 0x78})),
         IspCodeProtection::None},
        {"CRP1 one word early", Image(HexData(0x1F8, LittleEndian(0x12345678))),
         IspCodeProtection::None},
        {"half the word", Image(HexData(0x1FC, {0x78, 0x56})), IspCodeProtection::None},
        {"image ends before it", HexData(0, isptest::PatternBytes(0, 0xFC)) + HexEnd(),
         IspCodeProtection::None},
        {"image in RAM", HexValue(4, 0x4000) + HexData(0x1FC, LittleEndian(0x43218765)) + HexEnd(),
         IspCodeProtection::None},
    };
    for (const auto& c : cases) {
        IspFlatImage image;
        // Asserted first, since a text that failed to convert could otherwise pass for one of the
        // rows that expect None.
        ASSERT_TRUE(IspConvertHexText(c.text, image).IsOk()) << c.what;
        EXPECT_EQ(IspImageCodeProtection(image), c.expected) << c.what;
    }
}

TEST(IspCodeProtection, EachProtectionIsNamedAndSaysWhatItDoes) {
    // None is left out of the loop because it has no effect to describe; its text is expected to
    // be empty.
    for (IspCodeProtection p : {IspCodeProtection::Crp1, IspCodeProtection::Crp2,
                                IspCodeProtection::Crp3, IspCodeProtection::NoIsp}) {
        EXPECT_FALSE(IspCodeProtectionEffect(p).empty());
    }
    EXPECT_EQ(IspCodeProtectionName(IspCodeProtection::Crp3), "CRP3 (0x43218765)");
    EXPECT_TRUE(IspCodeProtectionEffect(IspCodeProtection::None).empty());
}
