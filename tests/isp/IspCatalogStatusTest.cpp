// The LPC part catalog, the status parser and the status texts, and the context's
// defaults.

#include <gtest/gtest.h>

#include <numeric>
#include <set>

#include "isp/IspStatus.h"
#include "isp/LpcParts.h"
#include "tests/isp/IspTestSupport.h"

namespace {

using isptest::DebugCapture;

// Adds up the sector sizes in bytes and gives whole KiB. With a sector count of 0 the range is
// empty, even where the map is a null pointer, and the result is 0.
uint32_t ProgrammableKiB(const LpcPart& part) {
    return std::accumulate(part.sectorSizes, part.sectorSizes + part.sectorCount, 0u) / 1024;
}

TEST(LpcCatalog, FindsPartsByIdentificationCode) {
    int32_t index = LpcFindPart(327441);  // 0x0004FF11
    ASSERT_EQ(index, 1);
    EXPECT_EQ(LpcPartTable[index].partNumber, 2103);
    EXPECT_EQ(LpcPartTable[index].flashKiB, 32);
    EXPECT_EQ(LpcPartTable[index].ramKiB, 8);
    EXPECT_EQ(LpcFindPart(0x0402FF25), 18);  // LPC2148, the instrument's part
    EXPECT_EQ(LpcFindPart(0x0603FF35), 30);
}

TEST(LpcCatalog, UnknownCodesAndZeroFindNothing) {
    // Record zero has code 0, and index 0 is also the answer for an unknown code, so a caller has
    // a single value to test for.
    EXPECT_EQ(LpcFindPart(0), 0);
    EXPECT_EQ(LpcFindPart(0x12345678), 0);
    EXPECT_EQ(LpcFindPart(0xFFFFFFFF), 0);
}

TEST(LpcCatalog, EveryRecordIsFoundByItsOwnCode) {
    // Starts at 1 because record zero holds no part. Two records with the same code would fail
    // here, since a lookup can return just one of them.
    for (int32_t index = 1; index < kLpcPartCount; ++index) {
        EXPECT_EQ(LpcFindPart(LpcPartTable[index].idCode), index)
            << "LPC" << LpcPartTable[index].partNumber;
    }
}

TEST(LpcCatalog, SectorMapsGiveTheProgrammableFlash) {
    struct Case {
        int32_t partNumber;
        uint32_t kib;
    };
    const Case cases[] = {{2103, 32},  {2104, 120}, {2124, 248}, {2132, 64},
                          {2138, 500}, {2148, 500}, {2210, 0},   {2364, 128}};
    for (const Case& c : cases) {
        const LpcPart* found = nullptr;
        for (const LpcPart& part : LpcPartTable) {
            if (part.partNumber == c.partNumber) {
                found = &part;
            }
        }
        ASSERT_NE(found, nullptr) << c.partNumber;
        EXPECT_EQ(ProgrammableKiB(*found), c.kib) << "LPC" << c.partNumber;
    }
    const LpcPart& lpc2124 = LpcPartTable[LpcFindPart(0x0101FF13)];
    EXPECT_EQ(lpc2124.sectorSizes[8], 64u * 1024);
    EXPECT_EQ(lpc2124.sectorSizes[10], 8u * 1024);
    const LpcPart& lpc2138 = LpcPartTable[LpcFindPart(0x0002FF25)];
    EXPECT_EQ(lpc2138.sectorSizes[7], 4u * 1024);
    // Indices 21 and 22 sit on either side of a change from 32 KiB to 4 KiB sectors, so a map
    // shifted by one would fail here even if its total were right.
    EXPECT_EQ(lpc2138.sectorSizes[21], 32u * 1024);
    EXPECT_EQ(lpc2138.sectorSizes[22], 4u * 1024);
    EXPECT_EQ(lpc2138.maxCopySize, 4096u);
}

TEST(LpcCatalog, RecordZeroHoldsNoPart) {
    // A failed lookup yields this record, whose count of 0 keeps a loop over its sectors from
    // touching the null map.
    EXPECT_EQ(LpcPartTable[0].idCode, 0u);
    EXPECT_EQ(LpcPartTable[0].sectorCount, 0u);
    EXPECT_EQ(LpcPartTable[0].sectorSizes, nullptr);
}

struct ParseCase {
    const char* reply;
    uint8_t status;
    std::vector<std::string> messages;
};

TEST(IspStatusParse, ReadsTheSecondLine) {
    // The first line is the echoed command and the number on the second is the status, cut to 8
    // bits: 256 is 0x100 and gives 0. 255 stands for no status. A line feed with no number after
    // it also leaves an ErrorString message holding the rest, which is empty for "7\r\n"; a reply
    // without a line feed leaves none.
    const ParseCase cases[] = {
        {"P 1 1\r\n7\r\n", 7, {}},
        {"C 0 1073742336 512\r\n0\r\n", 0, {}},
        {"X\r\n19\r\n", 19, {}},
        {"X\r\n256\r\n", 0, {}},  // low 8 bits
        {"X\n10", 10, {}},
        {"7\r\n", 255, {"ErrorString: "}},  // the status line alone: no echo line
        {"no line feed", 255, {}},
        {"", 255, {}},
        {"X\r\nRESEND\r\n", 255, {"ErrorString: RESEND\r\n"}},
    };
    for (const ParseCase& c : cases) {
        DebugCapture debug(1);
        EXPECT_EQ(IspParseStatus(debug.trace, c.reply), c.status) << c.reply;
        EXPECT_EQ(debug.Messages(), c.messages) << c.reply;
    }
}

// A few rows of each shape a status text takes: one message; a first message that
// ends its line and a continuation indented under the text after the name, or not
// indented where the name alone fills the first line; the last known code; unknown
// codes; no status; and codes that carry a command's base above the status.
TEST(IspStatusText, WritesEachShapeOfText) {
    struct Case {
        uint32_t code;
        std::vector<std::string> messages;
    };
    // "INVALID_SECTOR: " is 14 + 2 = 16 characters wide, hence the 16 spaces. Where the name fills
    // the first line, as for 9, the continuation starts at column 0. In 0x1207 the low byte 7
    // selects the text, and in 0x1300 the low byte is 0.
    const Case cases[] = {
        {0, {"CMD_SUCCESS"}},
        {6, {"COUNT_ERROR: Byte count is not multiple of 4 or is not a permitted value."}},
        {7,
         {"INVALID_SECTOR: Sector number is invalid or end sector number is\n",
          std::string(16, ' ') + "greater than start sector number."}},
        {9,
         {"SECTOR_NOT_PREPARED_FOR_WRITE_OPERATION:\n",
          "Command to prepare sector for _write operation was not executed."}},
        {18, {"INVALID_STOP_BIT: Invalid stop bit setting."}},
        {19, {"CODE_READ_PROTECTION_ENABLED: Code read protection is enabled."}},
        {20, {"unknown error 20"}},
        {254, {"unknown error 254"}},
        {255, {}},
        {0x1207,
         {"INVALID_SECTOR: Sector number is invalid or end sector number is\n",
          std::string(16, ' ') + "greater than start sector number."}},
        {0x1300, {"CMD_SUCCESS"}},
    };
    for (const Case& tc : cases) {
        DebugCapture debug(1);
        IspStatusMessage(debug.trace, tc.code);
        EXPECT_EQ(debug.Messages(), tc.messages) << tc.code;
    }
}

// Every known status, by shape: its own name in capitals, a text of its own, and a
// continuation that lines up under the text after "NAME: ".
TEST(IspStatusText, EveryKnownStatusHasATextOfItsOwnShapedAlike) {
    std::set<std::string> names;
    for (uint32_t status = 0; status <= 18; ++status) {
        DebugCapture debug(1);
        IspStatusMessage(debug.trace, status);
        std::vector<std::string> messages = debug.Messages();
        ASSERT_TRUE(messages.size() == 1 || messages.size() == 2) << status;
        const std::string& first = messages.front();
        // Gives npos when the text is the name alone, as with CMD_SUCCESS; substr then takes the
        // whole string and the colon check is skipped.
        size_t nameEnd = first.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_");
        std::string name = first.substr(0, nameEnd);
        EXPECT_FALSE(name.empty()) << status;
        EXPECT_TRUE(names.insert(name).second) << "status " << status << " repeats " << name;
        if (nameEnd != std::string::npos) {
            EXPECT_EQ(first[nameEnd], ':') << status;
        }
        if (messages.size() == 2) {
            ASSERT_EQ(first.back(), '\n') << status;
            // For status 7 the name ends at 14 and the text starts at 16, so the continuation
            // needs 16 spaces. For status 9 the search stops at the closing line feed, the last
            // character, which means no text follows the name and the indent is 0.
            size_t textStart = first.find_first_not_of(' ', nameEnd + 1);
            size_t indent = textStart == first.size() - 1 ? 0 : textStart;
            EXPECT_EQ(messages[1].find_first_not_of(' '), indent) << status;
        }
    }
}

TEST(IspStatusText, OnlyAtLevelOne) {
    DebugCapture debug(0);
    IspStatusMessage(debug.trace, 7);
    EXPECT_TRUE(debug.Messages().empty());
}

TEST(IspContextDefaults, FreshContext) {
    isptest::ContextFixture fx;
    // Each field checked below starts with a value other than its default, so one that
    // IspContextDefaults left alone would be caught.
    fx.context.convertHex = 0;
    fx.context.verify = 0;
    fx.context.wipeDevice = 1;
    fx.context.detectOnly = 1;
    fx.context.ignoreBootloaderReply = 1;
    fx.context.controlLines = 1;
    fx.context.oscillatorKHz = "14746";
    IspContextDefaults(fx.context);
    EXPECT_EQ(fx.context.convertHex, 1);
    EXPECT_EQ(fx.context.verify, 1);
    EXPECT_EQ(fx.context.controlLines, 0);
    EXPECT_EQ(fx.context.ignoreBootloaderReply, 0);
    EXPECT_EQ(fx.context.detectOnly, 0);
    EXPECT_EQ(fx.context.wipeDevice, 0);
    EXPECT_EQ(fx.context.oscillatorKHz, "12000");
}

}  // namespace
