// The boot loader's answers read on their own, each reader by a table: the probe's
// answer without echoes and NULs, the command prompt's answer, the part identification,
// the boot code version, and the vector checksum.

#include "isp/IspReply.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace std::string_literals;

TEST(IspReply, ProbeAnswerWithoutEchoesAndNuls) {
    struct Case {
        std::string reply;
        std::string stripped;
    };
    const Case cases[] = {
        {"Synchronized\r\n", "Synchronized\r\n"},
        {"???Synchronized\r\n", "Synchronized\r\n"},
        {"?\0?\0Bootloader\r\n"s, "Bootloader\r\n"},
        {"??", ""},
        {"", ""},
        // Only what comes in front is set aside.
        {"?Sync?\0\r\n"s, "Sync?\0\r\n"s},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IspStripProbeReply(c.reply), c.stripped) << c.reply;
    }
}

TEST(IspReply, CommandPromptAnswersThePartIdentification) {
    struct Case {
        std::string reply;
        bool atPrompt;
    };
    const Case cases[] = {
        {"???\r\n1\r\nJ\r\n0\r\n67305253\r\n", true},
        {"J\r\n0\r\n1\r\n", true},
        {"J\r\n0\r\n\r\n", false},           // no number
        {"J\r\n0\r\n67305253", false},       // the line not ended
        {"J\r\n0\r\n6730x253\r\n", false},   // not a number
        {"J\r\n0\r\n67305253\r\nX", false},  // more after it
        {"J\r\n1\r\n67305253\r\n", false},   // a status other than 0
        {"???", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IspAnswersAtCommandPrompt(c.reply), c.atPrompt) << c.reply;
    }
}

TEST(IspReply, PartIdentificationNumber) {
    struct Case {
        std::string reply;
        uint32_t idCode;
        std::string digits;
    };
    const Case cases[] = {
        {"J\r\n0\r\n67305253\r\n", 0x0402FF25, "67305253"},
        {"J\r\n0\r\n327441\r\n", 327441, "327441"},
        // Taken as an unsigned 32-bit value: longer numbers wrap.
        {"J\r\n0\r\n4294967296\r\n", 0, "4294967296"},
        {"J\r\n0\r\n4294967301\r\n", 5, "4294967301"},
        // The number ends at the first byte that is no digit, a NUL too.
        {"J\r\n0\r\n12\0"
         "34\r\n"s,
         12, "12"},
        {"J\r\n0\r\n", 0, ""},
        // Without status 0 there is no number to read.
        {"J\r\n19\r\n", 0, ""},
        {"J\r\n", 0, ""},
    };
    for (const Case& c : cases) {
        IspPartIdReply parsed = IspParsePartId(c.reply);
        EXPECT_EQ(parsed.idCode, c.idCode) << c.reply;
        EXPECT_EQ(parsed.digits, c.digits) << c.reply;
    }
}

// The reader leaves the answer as it was: the buffer it came in is not written.
TEST(IspReply, PartIdentificationLeavesTheAnswerAlone) {
    const std::string reply = "J\r\n0\r\n67305253\r\n";
    std::string copy = reply;
    IspPartIdReply parsed = IspParsePartId(copy);
    EXPECT_EQ(copy, reply);
    EXPECT_EQ(parsed.digits.data(), copy.data() + 6);
}

TEST(IspReply, BootCodeVersion) {
    struct Case {
        std::string reply;
        bool read;
        std::string text;
    };
    const Case cases[] = {
        {"K\r\n0\r\n2\r\n9\r\n", true, "2\r\n9\r\n"},
        {"K\r\n0\r\n", true, ""},
        {"K\r\n0\r\n1\0"
         "7\r\n"s,
         true, "1"},  // up to a NUL, as a text
        {"K\r\n1\r\n", false, ""},
        {"K\r\n", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        std::string_view text;
        EXPECT_EQ(IspBootCodeVersionText(c.reply, text), c.read) << c.reply;
        if (c.read) {
            EXPECT_EQ(text, c.text) << c.reply;
        }
    }
}

// The eight vector words add up to zero once patched, whatever bytes 20 to 23 held.
TEST(IspReply, VectorChecksumMakesTheVectorsAddUpToZero) {
    struct Case {
        const char* name;
        uint8_t fill;       // every vector byte
        uint32_t checksum;  // the word written at 20
    };
    const Case cases[] = {
        {"erased", 0xFF, 0x00000007},  // 7 words of 0xFFFFFFFF (-1 each) need +7
        {"zeros", 0x00, 0x00000000},
        {"ones", 0x01, 0xF8F8F8F9},  // 7 * 0x01010101 = 0x07070707
    };
    for (const Case& c : cases) {
        uint8_t vectors[40];
        std::fill(std::begin(vectors), std::end(vectors), c.fill);
        EXPECT_EQ(IspPatchVectorChecksum(vectors), c.checksum) << c.name;
        uint32_t sum = 0;
        for (int word = 0; word < 8; ++word) {
            const uint8_t* p = vectors + 4 * word;
            sum +=
                uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
        }
        EXPECT_EQ(sum, 0u) << c.name;
        EXPECT_EQ(vectors[20], static_cast<uint8_t>(c.checksum)) << c.name << ": little-endian";
        EXPECT_EQ(vectors[32], c.fill) << c.name << ": nothing past the vectors";
    }
}

}  // namespace
