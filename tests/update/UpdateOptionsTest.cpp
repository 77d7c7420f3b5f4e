/*
 * Runs ParseCommandLine over a table of command lines and checks which flags end up set in a fresh
 * UpdateOptions. The rows pin down how text is split at "/" and how the first character of each
 * piece picks a switch in either case. A separate test starts with flags already set and checks
 * that parsing only adds to them.
 */
#include <gtest/gtest.h>

#include "update/UpdateOptions.h"

namespace {

struct SwitchCase {
    const char* commandLine;
    bool force;
    bool bypass;
};

class ParseCommandLineTest : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(ParseCommandLineTest, SetsTheSwitchesNamedByEachTokensFirstCharacter) {
    const SwitchCase& c = GetParam();
    UpdateOptions options;
    ParseCommandLine(c.commandLine, options);
    EXPECT_EQ(options.forceUpdate, c.force) << '"' << c.commandLine << '"';
    EXPECT_EQ(options.bypassBootloaderCheck, c.bypass) << '"' << c.commandLine << '"';
    // No row's text may turn on the baud option as a side effect.
    EXPECT_FALSE(options.only38400Baud);
}

INSTANTIATE_TEST_SUITE_P(
    Switches, ParseCommandLineTest,
    ::testing::Values(SwitchCase{"", false, false}, SwitchCase{"/f /b", true, true},
                      SwitchCase{"/F/B", true, true}, SwitchCase{"/b/f", true, true},
                      SwitchCase{"/force/bootloader", true, true}, SwitchCase{"/x/f", true, false},
                      // the second token is " b": its first character is the space
                      SwitchCase{"/f / b", true, false},
                      // only the first character of a token counts
                      SwitchCase{"/bf", false, true},
                      // no "/" at all: the whole text is one token
                      SwitchCase{"f", true, false}, SwitchCase{"b", false, true},
                      SwitchCase{" f", false, false}, SwitchCase{"///", false, false},
                      SwitchCase{"//B//", false, true}, SwitchCase{"/x", false, false}));

TEST(ParseCommandLine, NeverClearsASwitchAlreadySet) {
    UpdateOptions options;
    options.forceUpdate = true;
    options.only38400Baud = true;
    // Names one switch only, so the other two flags stay true only if the parser leaves unnamed
    // switches untouched.
    ParseCommandLine("/b", options);
    EXPECT_TRUE(options.forceUpdate);
    EXPECT_TRUE(options.bypassBootloaderCheck);
    EXPECT_TRUE(options.only38400Baud);
}

}  // namespace
