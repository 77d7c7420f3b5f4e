// Flat bytes to Intel HEX: what the writer makes reads back to the same bytes through
// our own reader and through two independent ones, objcopy and srec_cat.

#include "isp/IspHexWriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "isp/IspHex.h"
#include "tests/isp/IntelHexWriter.h"
#include "tests/isp/IspTestSupport.h"

namespace {

// One input for the writer: the bytes, the address they start at, the most data bytes a record may
// hold, and a start address if the file is to carry one.
struct Stretch {
    const char* name;
    uint32_t address;
    std::vector<uint8_t> bytes;
    std::size_t recordBytes;
    // Without a value no start record is asked for, and the reader then has to report 0.
    std::optional<uint32_t> start;
};

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The lengths and addresses are chosen for their edges. From 0xFFF5 the first 64 KiB boundary is
// 11 bytes away, less than a 16-byte record, so the writer has to cut one short there. The erased
// rows require 0xFF bytes to be written out like others, since the readers' output must have the
// full length.
std::vector<Stretch> Stretches() {
    return {
        {"OddLength", 0x0, isptest::PatternBytes(0, 5), 32, std::nullopt},
        {"ErasedTail", 0x0,
         Concat(isptest::PatternBytes(0, 0x130), std::vector<uint8_t>(0x2D0, 0xFF)), 32, 0x250u},
        {"AcrossA64KiBBoundary", 0xFFF5, isptest::PatternBytes(0xFFF5, 0x20031), 16, std::nullopt},
        {"AllErased", 0x0, std::vector<uint8_t>(0x2000, 0xFF), 16, std::nullopt},
        {"StartsAbove64KiB", 0x7D003, isptest::PatternBytes(0x7D003, 77), 32, 0x7D003u},
        {"InRam", 0x40000200, isptest::PatternBytes(0x200, 0x41), 32, std::nullopt},
    };
}

class HexWriterReadsBack : public testing::TestWithParam<Stretch> {};

std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every record is ":LLAAAATT<data>CC" CR LF, its bytes summing to 0, no longer than
// asked, and no data record crosses a 64 KiB boundary.
void ExpectWellFormedRecords(const std::string& text, std::size_t recordBytes) {
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "a record without CR LF at " << at;
        const std::string record = text.substr(at, end - at);
        ASSERT_EQ(record[0], ':');
        // The colon plus two digits per byte gives an odd number of characters.
        ASSERT_EQ(record.size() % 2, 1u) << record;
        // Adds every byte including the checksum: in :01000000AB54 that is 0x01 + 0xAB + 0x54 =
        // 0x100, which is 0 modulo 256.
        unsigned sum = 0;
        for (std::size_t i = 1; i < record.size(); i += 2) {
            sum += static_cast<unsigned>(std::stoul(record.substr(i, 2), nullptr, 16));
        }
        EXPECT_EQ(sum % 256, 0u) << record;
        const unsigned length = static_cast<unsigned>(std::stoul(record.substr(1, 2), nullptr, 16));
        const unsigned offset = static_cast<unsigned>(std::stoul(record.substr(3, 4), nullptr, 16));
        if (record.substr(7, 2) == "00") {
            EXPECT_LE(length, recordBytes) << record;
            // Equal to 0x10000 is allowed: such a record ends on the last byte before the
            // boundary.
            EXPECT_LE(offset + length, 0x10000u) << record;
        }
        at = end + 2;
    }
}

TEST_P(HexWriterReadsBack, ToTheSameBytesHereInObjcopyAndInSrecCat) {
    const Stretch& s = GetParam();
    const std::string text = IspFormatHex(s.address, s.bytes, {s.recordBytes, s.start});
    // An ASSERT that fails in the helper leaves just the helper; the test is marked failed but
    // goes on to the converters.
    ExpectWellFormedRecords(text, s.recordBytes);

    IspFlatImage image;
    ASSERT_TRUE(IspConvertHexText(text, image).IsOk());
    // IspConvertHexText does not pad, so even the 5-byte stretch must end exactly where it did.
    // This also bounds the comparison below.
    ASSERT_EQ(image.base + image.size, s.address + s.bytes.size());
    // The base may lie below the stretch: with base 0x40000000, the bytes for 0x40000200 begin at
    // index 0x200.
    EXPECT_TRUE(
        std::equal(s.bytes.begin(), s.bytes.end(), image.bytes.begin() + (s.address - image.base)));
    EXPECT_EQ(image.start, s.start.value_or(0));

    isptest::TempDir dir;
    const std::string hex = dir.Write("flash.hex", text);
    const std::string objcopyBin = dir.Path() + "/objcopy.bin";
    // No gap fill is needed because a stretch has no holes, and objcopy's binary output begins at
    // the lowest address in the file, so nothing has to be moved.
    ASSERT_EQ(std::system(("objcopy -I ihex -O binary " + hex + " " + objcopyBin).c_str()), 0);
    EXPECT_EQ(FileBytes(objcopyBin), s.bytes) << "objcopy";

    // srec_cat's binary output starts at address 0: the stretch is moved there.
    char offset[32];
    std::snprintf(offset, sizeof offset, " -offset -0x%X", s.address);
    const std::string srecBin = dir.Path() + "/srec.bin";
    ASSERT_EQ(std::system(("srec_cat " + hex + " -Intel" + offset + " -o " + srecBin +
                           " -Binary 2>" + dir.Path() + "/srec.log")
                              .c_str()),
              0);
    EXPECT_EQ(FileBytes(srecBin), s.bytes) << "srec_cat";
}

INSTANTIATE_TEST_SUITE_P(Stretches, HexWriterReadsBack, testing::ValuesIn(Stretches()),
                         [](const testing::TestParamInfo<Stretch>& tested) {
                             return std::string(tested.param.name);
                         });

// With no data the address is not written either, not even as an address record. The checksum of
// the single 01 is 0xFF.
TEST(HexWriter, NoBytesGiveTheEndRecordAlone) {
    EXPECT_EQ(IspFormatHex(0x1234, {}), ":00000001FF\r\n");
}

// Fixes the exact text. The start record's checksum follows from 04 + 05 + 02 + 50 = 0x5B, and
// 0x100 - 0x5B = 0xA5. Data below 64 KiB gets no address record in front.
TEST(HexWriter, StartAddressComesBeforeTheEnd) {
    const uint8_t byte[] = {0xAB};
    EXPECT_EQ(IspFormatHex(0, byte, {16, 0x00000250u}),
              ":01000000AB54\r\n:0400000500000250A5\r\n:00000001FF\r\n");
}

}  // namespace
