// The one Intel HEX reader, as the command line's check of --image and the build's check
// of the carried image see it: every fault with its line and reason, and the load code
// the programmer returns for it.

#include <gtest/gtest.h>

#include "isp/IspHex.h"
#include "tests/cli/HexText.h"

using clitest::HexData;
using clitest::HexEnd;
using clitest::HexRecord;

namespace {

// The end follows the last line too, so a text built here finishes with a line end. Cases that
// need something else, such as a trailing 0x1A or a last line left open, add it outside this call.
std::string Lines(std::initializer_list<std::string> lines, const char* end = "\r\n") {
    std::string text;
    for (const auto& line : lines) {
        text += line + end;
    }
    return text;
}

// The text is a std::string so that a case can hold raw bytes of a given length. Lines count from
// 1, with 0 for the empty file, which has no line to name. The reason is matched as a substring,
// so the rest of a message may be reworded without breaking a case.
struct BadFile {
    const char* what;
    std::string text;
    int line;
    const char* reason;  // a piece of the reason
    uint32_t code;
};

struct Check {
    IspHexFault fault;
    IspFlatImage context;
};

// The converter returns the fault and fills the image through its reference, so both are kept
// together: a test looks at the image once the fault says the text was accepted.
Check CheckHexText(std::string_view text) {
    Check check;
    check.fault = IspConvertHexText(text, check.context);
    return check;
}

}  // namespace

TEST(HexCheck, AcceptsWellFormedFilesAndSizesTheFlatImage) {
    // Two records with a gap, behind a type 04 record of window 0: the image spans from
    // 0 to the end of the second record, rounded up to 4.
    std::string text = Lines({HexRecord(4, 0, {0x00, 0x00}), HexData(0x0000, "ABCD"),
                              HexData(0x0100, "xyz"), HexRecord(5, 0, {0, 0, 2, 0x50}), HexEnd()});
    auto check = CheckHexText(text);
    ASSERT_TRUE(check.fault.IsOk()) << check.fault.line << ": " << check.fault.reason;
    // The second record starts at 0x100 and holds 3 bytes, so the size is 0x100 + 3 = 0x103, the
    // exact end of the data.
    EXPECT_EQ(check.context.size, 0x103u);
    // The type 05 record's four bytes are read high byte first: 00 00 02 50 gives 0x250.
    EXPECT_EQ(check.context.start, 0x250u);
    std::string flat(check.context.bytes.begin(), check.context.bytes.begin() + 0x103);
    EXPECT_EQ(flat.substr(0, 4), "ABCD");
    EXPECT_EQ(flat.substr(0x100), "xyz");
}

TEST(HexCheck, LineEndsEmptyLinesLowerCaseAndTrailingSpaceAreFine) {
    std::string lower = HexData(0, "hi");
    // "hi" becomes :0200000068692D, whose one letter is the D in the checksum, so that digit is
    // what this case turns to lower case.
    for (char& c : lower) {
        c = static_cast<char>(tolower(c));
    }
    for (const std::string& text :
         {Lines({HexData(0, "hi"), HexEnd()}, "\n"), Lines({HexData(0, "hi"), "", HexEnd()}),
          Lines({lower, HexEnd()}), Lines({HexData(0, "hi"), HexEnd()}) + "\x1A",
          HexData(0, "hi") + "\n" + HexEnd()}) {
        auto check = CheckHexText(text);
        EXPECT_TRUE(check.fault.IsOk())
            << text << " -> " << check.fault.line << ": " << check.fault.reason;
    }
}

TEST(HexCheck, RefusesEachFaultWithItsLineAndReason) {
    std::string good = HexData(0x10, "data");
    std::string badSum = good;
    // The good record ends in checksum 52, so the last digit becomes 0. The choice between two
    // digits makes sure the digit really changes, whatever the record's checksum is.
    badSum.back() = badSum.back() == '0' ? '1' : '0';
    std::string badDigit = good;
    // Index 9 is the first data digit, after the colon, two length, four address and two type
    // digits.
    badDigit[9] = 'G';
    const BadFile cases[] = {
        {"checksum", Lines({good, badSum, HexEnd()}), 2, "checksum", 8},
        {"leading space", Lines({" " + good, HexEnd()}), 1, "must start with ':'", 8},
        {"no colon", Lines({good.substr(1), HexEnd()}), 1, "must start with ':'", 8},
        {"bad digit", Lines({good, good, badDigit, HexEnd()}), 3, "hexadecimal digit", 8},
        {"odd digits", Lines({good + "0", HexEnd()}), 1, "odd number", 8},
        {"length too big", Lines({":05001000646174619F", HexEnd()}), 1, "does not match", 8},
        {"truncated", Lines({":0100", HexEnd()}), 1, "too short", 8},
        {"unknown type", Lines({HexRecord(6, 0, {}), HexEnd()}), 1, "unknown record type", 8},
        {"type 04 length", Lines({HexRecord(4, 0, {1}), HexEnd()}), 1, "must have 2", 8},
        {"eof with data", Lines({good, HexRecord(1, 0, {1})}), 2, "must have 0", 8},
        {"no eof", Lines({good, good}), 3, "end-of-file record is missing", 8},
        {"text after eof", Lines({good, HexEnd(), "junk"}), 3, "after the end-of-file", 8},
        {"no data", Lines({HexEnd()}), 1, "no data", 7},
        {"empty file", "", 0, "is empty", 7},
        {"window left", Lines({good, HexRecord(4, 0, {0x00, 0x40}), good, HexEnd()}), 2, "4 MiB",
         9},
        {"data outside window", Lines({HexRecord(3, 0, {0, 0xFF, 0xFF, 0xFF}), good, HexEnd()}), 2,
         "4 MiB", 9},
        {"binary",
         std::string("\x7F"
                     "ELF\x02\x01",
                     6),
         1, "must start with ':'", 8},
    };
    for (const auto& c : cases) {
        auto check = CheckHexText(c.text);
        EXPECT_EQ(check.fault.code, c.code) << c.what;
        EXPECT_EQ(check.fault.line, c.line) << c.what;
        EXPECT_NE(check.fault.reason.find(c.reason), std::string::npos)
            << c.what << ": " << check.fault.reason;
    }
}

TEST(HexCheck, RecordWrittenOverAnEarlierOneWinsAndIsNoted) {
    std::string good = HexData(0x10, "data");
    auto check = CheckHexText(Lines({good, HexData(0x12, "xx"), HexData(0x10, "da"), HexEnd()}));
    ASSERT_TRUE(check.fault.IsOk()) << check.fault.reason;
    // The first record puts "data" at 0x10 to 0x13, and the second replaces its last two bytes
    // with "xx", which gives "daxx".
    EXPECT_EQ(std::string(check.context.bytes.begin() + 0x10, check.context.bytes.begin() + 0x14),
              "daxx");
    // Line 3 writes what line 1 wrote there: nothing to note.
    ASSERT_EQ(check.context.overlaps.size(), 1u);
    const IspHexOverlap& overlap = check.context.overlaps[0];
    EXPECT_EQ(overlap.line, 2);
    EXPECT_EQ(overlap.earlierLine, 1);
    EXPECT_EQ(overlap.first, 0x12u);
    // The last address is inclusive: two bytes from 0x12 end at 0x13.
    EXPECT_EQ(overlap.last, 0x13u);
}

TEST(HexCheck, ChecksumReasonNamesTheExpectedValue) {
    std::string record = HexData(0, "A");  // :01000000 41 BE
    // The bytes 01 00 00 00 41 add up to 0x42, and 0x100 - 0x42 = 0xBE. Pinning the helper's
    // record first shows that the BF below differs from a right record in its checksum alone.
    ASSERT_EQ(record, ":0100000041BE");
    auto check = CheckHexText(":0100000041BF\r\n" + HexEnd() + "\r\n");
    EXPECT_EQ(check.fault.reason, "checksum 0xBF is wrong (0xBE expected)");
}
