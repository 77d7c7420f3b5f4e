#include "app/cli/Text.h"

#include <gtest/gtest.h>

#include <string>

// An instrument's reply is shown, never obeyed by the terminal it is printed on.
TEST(Text, ControlBytesAndBrokenUtf8AreMadeVisible) {
    struct Case {
        std::string in;
        std::string shown;
    };
    const Case cases[] = {
        {"SN68001234 3.16.2", "SN68001234 3.16.2"},
        {"two\nlines", "two\nlines"},
        {"\x1B]0;owned\x07", "\\x1B]0;owned\\x07"},    // retitles a terminal
        {"\x1B[2J\x1B[H", "\\x1B[2J\\x1B[H"},          // clears the screen
        {"B614\r", "B614\\x0D"},                       // would overwrite the line
        {std::string("a\0b\x7F", 4), "a\\x00b\\x7F"},  // NUL and DEL
        {"\xC2\x9B"
         "31m",
         "\\xC2\\x9B31m"},  // C1 CSI in UTF-8
        {"25\xB0"
         "C",
         "25\\xB0C"},  // a Latin-1 byte
        {"25\xC2\xB0"
         "C \xE2\x82\xAC",
         "25\xC2\xB0"
         "C \xE2\x82\xAC"},  // valid UTF-8 stays
        {"\x9B"
         "2J",
         "\\x9B2J"},  // a raw C1 byte
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cli::VisibleText(c.in), c.shown) << c.shown;
    }
}

// A name is part of one line: beside what any shown text escapes, its line feed too, so
// that a crafted link or port name cannot print a result line of its own.
TEST(Text, NamesShowEveryControlByteTheLineFeedToo) {
    struct Case {
        std::string in;
        std::string shown;
    };
    const Case cases[] = {
        {"ttyUSB0", "ttyUSB0"},
        {"a\nttyX: programmed", "a\\x0AttyX: programmed"},
        {"a\r\nb", "a\\x0D\\x0Ab"},
        {"\x1B[2Kx", "\\x1B[2Kx"},
        {"\xFF", "\\xFF"},
        {"gr\xC3\xBC\xC3\x9F", "gr\xC3\xBC\xC3\x9F"},  // valid UTF-8 stays
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cli::VisibleName(c.in), c.shown) << c.shown;
    }
}
