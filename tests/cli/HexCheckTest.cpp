#include "app/cli/HexCheck.h"

#include <gtest/gtest.h>

#include "tests/cli/HexText.h"

using cli::CheckHexText;
using clitest::HexData;
using clitest::HexEnd;
using clitest::HexRecord;

namespace {

std::string Lines(std::initializer_list<std::string> lines, const char* end = "\r\n") {
    std::string text;
    for (const auto& line : lines)
        text += line + end;
    return text;
}

struct BadFile {
    const char* what;
    std::string text;
    int line;
    const char* reason;  // a piece of the reason
};

}  // namespace

TEST(HexCheck, AcceptsWellFormedFilesAndSizesTheFlatImage) {
    // Two records with a gap, behind a type 04 record of window 0: the image spans from
    // 0 to the end of the second record, rounded up to 4.
    std::string text = Lines({HexRecord(4, 0, {0x00, 0x00}), HexData(0x0000, "ABCD"),
                              HexData(0x0100, "xyz"), HexRecord(5, 0, {0, 0, 2, 0x50}), HexEnd()});
    auto check = CheckHexText(text);
    ASSERT_TRUE(check.ok) << check.line << ": " << check.reason;
    EXPECT_EQ(check.imageSize, 0x104u);
    EXPECT_EQ(check.data, "ABCDxyz");
}

TEST(HexCheck, LineEndsEmptyLinesLowerCaseAndTrailingSpaceAreFine) {
    std::string lower = HexData(0, "hi");
    for (char& c : lower)
        c = static_cast<char>(tolower(c));
    for (const std::string& text :
         {Lines({HexData(0, "hi"), HexEnd()}, "\n"), Lines({HexData(0, "hi"), "", HexEnd()}),
          Lines({lower, HexEnd()}), Lines({HexData(0, "hi"), HexEnd()}) + "\x1A",
          HexData(0, "hi") + "\n" + HexEnd()}) {
        auto check = CheckHexText(text);
        EXPECT_TRUE(check.ok) << text << " -> " << check.line << ": " << check.reason;
    }
}

TEST(HexCheck, RefusesEachFaultWithItsLineAndReason) {
    std::string good = HexData(0x10, "data");
    std::string badSum = good;
    badSum.back() = badSum.back() == '0' ? '1' : '0';
    std::string badDigit = good;
    badDigit[9] = 'G';
    const BadFile cases[] = {
        {"checksum", Lines({good, badSum, HexEnd()}), 2, "checksum"},
        {"leading space", Lines({" " + good, HexEnd()}), 1, "must start with ':'"},
        {"no colon", Lines({good.substr(1), HexEnd()}), 1, "must start with ':'"},
        {"bad digit", Lines({good, good, badDigit, HexEnd()}), 3, "hexadecimal digit"},
        {"odd digits", Lines({good + "0", HexEnd()}), 1, "odd number"},
        {"length too big", Lines({":05001000646174619F", HexEnd()}), 1, "does not match"},
        {"truncated", Lines({":0100", HexEnd()}), 1, "too short"},
        {"unknown type", Lines({HexRecord(6, 0, {}), HexEnd()}), 1, "unknown record type"},
        {"type 04 length", Lines({HexRecord(4, 0, {1}), HexEnd()}), 1, "must have 2"},
        {"eof with data", Lines({good, HexRecord(1, 0, {1})}), 2, "must have 0"},
        {"no eof", Lines({good, good}), 3, "end-of-file record is missing"},
        {"text after eof", Lines({good, HexEnd(), "junk"}), 3, "after the end-of-file"},
        {"no data", Lines({HexEnd()}), 1, "no data"},
        {"empty file", "", 1, "end-of-file record is missing"},
        {"outside window", Lines({good, HexRecord(4, 0, {0x00, 0x40}), good, HexEnd()}), 3,
         "4 MiB"},
        {"binary",
         std::string("\x7F"
                     "ELF\x02\x01",
                     6),
         1, "must start with ':'"},
    };
    for (const auto& c : cases) {
        auto check = CheckHexText(c.text);
        EXPECT_FALSE(check.ok) << c.what;
        EXPECT_EQ(check.line, c.line) << c.what;
        EXPECT_NE(check.reason.find(c.reason), std::string::npos) << c.what << ": " << check.reason;
    }
}

TEST(HexCheck, ChecksumReasonNamesTheExpectedValue) {
    std::string record = HexData(0, "A");  // :01000000 41 BE
    ASSERT_EQ(record, ":0100000041BE");
    auto check = CheckHexText(":0100000041BF\r\n" + HexEnd() + "\r\n");
    EXPECT_EQ(check.reason, "checksum 0xBF is wrong (0xBE expected)");
}

TEST(HexCheck, UnreadableFileHasNoLine) {
    std::string content;
    auto check = cli::CheckHexFile("/nonexistent/zanfer.hex", content);
    EXPECT_FALSE(check.ok);
    EXPECT_EQ(check.line, 0);
    EXPECT_NE(check.reason.find("No such file"), std::string::npos) << check.reason;
}
