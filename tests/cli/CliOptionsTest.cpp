/*
 * Feeds command lines to ParseCliOptions and checks what comes back: the options filled in, the
 * decision to run or stop, the exit status and the text for people. The tests go through Parse,
 * which puts the program name in front as a shell would and hands back the result and the options
 * together. Lines to refuse and lines to accept sit in tables, so a changed rule between options
 * usually touches a row in one and its nearest permitted neighbour in the other. The ports and
 * files named in the rows are not created here.
 */
#include "app/cli/CliOptions.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using cli::CliOptions;
using cli::ParseCliOptions;

namespace {

// The verdict and the options travel together, because the options alone do not tell whether the
// line was accepted.
struct Parsed {
    cli::ParseResult result;
    CliOptions options;
};

// Takes the arguments by value, so putting the name in front leaves the caller's table row as it
// was. argv[0] is the program and not an option, and argc counts it: {"--all"} is passed on with a
// count of 2.
Parsed Parse(std::vector<const char*> args) {
    args.insert(args.begin(), "zanfer-update");
    Parsed p;
    p.result = ParseCliOptions(static_cast<int>(args.size()), args.data(), "zanfer-update 9.9\n",
                               p.options);
    return p;
}

}  // namespace

TEST(CliOptions, ReadsEveryOption) {
    // The options here have to agree with each other or the line is refused as a whole: two --port
    // make --parallel acceptable, and --image is what lets --signature, --unsigned and
    // --allow-code-protection stand. Values come both as a separate word and after an equals sign.
    auto p =
        Parse({"--port", "ttyUSB0", "--port=/dev/ttyUSB1", "--force", "--bypass-bootloader-check",
               "--image", "fw.hex", "--trace=3", "--json", "--fast", "--parallel", "--signature",
               "fw.sig", "--unsigned", "--allow-code-protection"});
    ASSERT_TRUE(p.result.run) << p.result.err;
    // Repeated --port options add up in the order given, and a short name stays as typed, without
    // /dev/ in front. The extra parentheses keep the preprocessor from splitting the macro's
    // arguments at the comma inside the braces.
    EXPECT_EQ(p.options.ports, (std::vector<std::string>{"ttyUSB0", "/dev/ttyUSB1"}));
    EXPECT_TRUE(p.options.force);
    EXPECT_TRUE(p.options.bypassBootloaderCheck);
    EXPECT_TRUE(p.options.fast);
    EXPECT_TRUE(p.options.parallel);
    EXPECT_EQ(p.options.imagePath, "fw.hex");
    EXPECT_EQ(p.options.signaturePath, "fw.sig");
    EXPECT_TRUE(p.options.allowUnsigned);
    EXPECT_TRUE(p.options.allowCodeProtection);
    EXPECT_TRUE(p.options.trace);
    EXPECT_EQ(p.options.traceLevel, 3);
    EXPECT_TRUE(p.options.json);
    EXPECT_FALSE(p.options.all);
}

TEST(CliOptions, TraceWithoutLevelKeepsTheProgrammersOwnLevels) {
    auto p = Parse({"--all", "--trace"});
    ASSERT_TRUE(p.result.run) << p.result.err;
    EXPECT_TRUE(p.options.trace);
    // Level 0 can only mean that no level was given, since --trace=0 is refused as a usage error;
    // the accepted levels are 1 to 5.
    EXPECT_EQ(p.options.traceLevel, 0);
    auto none = Parse({"--all"});
    EXPECT_FALSE(none.options.trace);
}

TEST(CliOptions, UsageErrorsEndWithStatusTwoAndSayWhy) {
    struct Case {
        std::vector<const char*> args;
        const char* says;
    };
    // Several rows break more than one rule and so fix which complaint wins: --watch with two
    // ports and --parallel must get the --watch message, and --history with --read the --history
    // one. Reordering the parser's checks can fail such a row although the line is still refused.
    // The --demo rows are left out on Windows, where that option is not offered and these messages
    // would not appear.
    const Case cases[] = {
        {{"--port", "a", "--all"}, "exclude each other"},
        {{"--list", "--port", "a"}, "--list takes no port"},
#ifndef _WIN32
        {{"--demo", "--all"}, "--demo brings its own"},
        {{"--demo", "--parallel"}, "--parallel updates ports at once"},
#endif
        {{"--info"}, "--info needs --port"},
        {{"--info", "--all", "--force"}, "--info programs nothing"},
        {{"--all", "--json", "--quiet"}, "exclude each other"},
        {{"--all", "--parallel", "--info"}, "--parallel updates ports at once"},
        {{"--parallel"}, "--parallel needs --all or several --port"},
        {{"--parallel", "--json"}, "--parallel needs --all or several --port"},
        {{"--port", "a", "--parallel"}, "--parallel needs --all or several --port"},
        {{"--watch", "--all"}, "--watch updates every unit as it arrives"},
        {{"--history", "--watch"}, "--history reads the records"},
        {{"--watch", "--port", "a", "--port", "b", "--parallel"},
         "--watch updates every unit as it arrives"},
        {{"--watch", "--port", "a", "--info"}, "--watch updates every unit as it arrives"},
        {{"--all", "--fast", "--no-fast"}, "excludes"},
        {{"--all", "--unsigned"}, "go with --image"},
        {{"--all", "--signature", "fw.hex.minisig"}, "go with --image"},
        {{"--all", "--allow-code-protection"}, "go with --image"},
        {{"--all", "--trace=0"}, "1 to 5"},
        {{"--all", "--trace=6"}, "1 to 5"},
        {{"--all", "--trace=x"}, "1 to 5"},
        {{"--port"}, "--port"},
        {{"--bogus"}, "--bogus"},
        {{"--history", "--all"}, "--history reads the records"},
        {{"--history", "--port", "a"}, "--history reads the records"},
        {{"--history", "--image", "fw.hex"}, "--history reads the records"},
        {{"--history", "--no-history"}, "--history and --no-history exclude each other"},
        {{"--all", "--no-history", "--history-file", "h.jsonl"}, "excludes"},
        {{"--all", "--csv"}, "--csv and --serial go with --history"},
        {{"--all", "--serial", "SN1"}, "--csv and --serial go with --history"},
        {{"--history", "--csv", "--json"}, "--csv and --json exclude each other"},
        {{"--all", "--read", "f.hex"}, "--read reads the flash of one unit"},
        {{"--port", "a", "--port", "b", "--parallel", "--read", "f.hex"},
         "--read reads the flash of one unit"},
        {{"--watch", "--read", "f.hex"}, "--read reads the flash of one unit"},
        {{"--port", "a", "--read", "f.hex", "--image", "fw.hex"},
         "--read reads the flash of one unit"},
        {{"--port", "a", "--read", "f.hex", "--force"}, "--read reads the flash of one unit"},
        {{"--port", "a", "--read", "f.hex", "--backup", "b.hex"}, "--read takes no"},
        {{"--port", "a", "--read", "f.hex", "--verify"}, "--read takes no"},
        {{"--port", "a", "--read", "f.hex", "--info"}, "--read takes no"},
        {{"--read", "f.hex"}, "--read needs one --port"},
        {{"--port", "a", "--port", "b", "--read", "f.hex"}, "--read needs one --port"},
        {{"--port", "a", "--read-size", "64K"}, "--read-size goes with --read"},
        {{"--history", "--read", "f.hex"}, "--history reads the records"},
        {{"--all", "--backup", "b.hex"}, "--backup saves one unit's flash"},
        {{"--watch", "--backup", "b.hex"}, "--backup saves one unit's flash"},
        {{"--port", "a", "--info", "--backup", "b.hex"}, "--backup saves one unit's flash"},
        {{"--port", "a", "--port", "b", "--backup", "b.hex"}, "--backup needs one --port"},
        {{"--port", "a", "--info", "--verify"}, "--verify checks what an update programmed"},
    };
    // The checks in this loop are not fatal, so one run reports each failing row; the expected
    // phrase doubles as the row's label in the failure text.
    for (const auto& c : cases) {
        auto p = Parse(c.args);
        EXPECT_FALSE(p.result.run) << c.says;
        EXPECT_EQ(p.result.exitCode, cli::kExitUsage) << c.says;
        // Only a phrase of the message is compared, so the wording around it can change without
        // touching the table.
        EXPECT_NE(p.result.err.find(c.says), std::string::npos) << p.result.err;
    }
}

// --read-size: a count of bytes in the forms people write them, whole words only, and no
// more than the image window.
TEST(CliOptions, ReadSizeTakesBytesInDecimalHexOrKiB) {
    struct Case {
        const char* text;
        uint32_t bytes;  // 0: refused
        const char* says;
    };
    // The limits are tested from both sides: 4096K (4194304 bytes) is the largest size accepted
    // and 4097K is too much; 64 is refused and 68, the next multiple of 4, passes. The K suffix
    // multiplies a hexadecimal number too, so 0x10k is 16 * 1024 = 16384. The 23-digit number does
    // not fit in 64 bits and must be reported as too large, not wrap round to a small size that
    // looks valid.
    const Case cases[] = {
        {"4096", 4096, ""},
        {"0x20000", 0x20000, ""},
        {"0X1fC", 0x1FC, ""},
        {"128K", 128 * 1024, ""},
        {"0x10k", 16 * 1024, ""},
        {"4096K", 4096 * 1024, ""},
        {"0", 0, "above 0"},
        {"", 0, "above 0"},
        {"0x", 0, "above 0"},
        {"12a", 0, "above 0"},
        {"1M", 0, "above 0"},
        {"4097K", 0, "larger than any flash"},
        {"99999999999999999999999", 0, "larger than any flash"},
        {"6", 0, "multiple of 4"},
        {"64", 0, "more than 64"},
        {"68", 68, ""},
    };
    for (const Case& c : cases) {
        // One port and a file to read into are given each time, so that the size is the one thing
        // that can be refused.
        auto p = Parse({"--port", "a", "--read", "f.hex", "--read-size", c.text});
        // Zero can serve as the mark for a refused text because a size of 0 is itself refused.
        if (c.bytes != 0) {
            // Fatal, unlike the checks in the other branch: the size means nothing if the line was
            // refused.
            ASSERT_TRUE(p.result.run) << c.text << ": " << p.result.err;
            EXPECT_EQ(p.options.readSize, c.bytes) << c.text;
        } else {
            EXPECT_FALSE(p.result.run) << c.text;
            EXPECT_EQ(p.result.exitCode, cli::kExitUsage) << c.text;
            EXPECT_NE(p.result.err.find(c.says), std::string::npos)
                << c.text << ": " << p.result.err;
        }
    }
}

// Combinations that agree with each other run.
TEST(CliOptions, CombinationsThatAgreeRun) {
    // Many rows are the permitted neighbours of refused ones: --info goes with --image but not
    // with --force, --history takes --csv or --json but not both, and --parallel is content with
    // --all or with two ports. They catch a rule that has grown too strict.
    const std::vector<const char*> cases[] = {
        {"--port", "a", "--info", "--image", "fw.hex"},
        {"--all", "--info", "--image", "fw.hex", "--json"},
        {"--all", "--parallel"},
        {"--port", "a", "--port", "b", "--parallel"},
        {"--history"},
        {"--history", "--history-file", "h.jsonl", "--serial", "SN1", "--csv"},
        {"--history", "--json"},
        {"--all", "--parallel", "--history-file", "h.jsonl"},
        {"--port", "a", "--no-history", "--json"},
        {"--port", "a", "--image", "fw.hex", "--signature", "s", "--unsigned",
         "--allow-code-protection"},
        {"--watch"},
        {"--watch", "--port", "a", "--json", "--image", "fw.hex"},
        {"--port", "a", "--read", "f.hex", "--json", "--bypass-bootloader-check"},
        {"--port", "a", "--backup", "b.hex", "--verify", "--force", "--image", "fw.hex"},
        {"--all", "--parallel", "--verify"},
        {"--watch", "--verify"},
    };
    for (const auto& args : cases) {
        auto p = Parse(args);
        EXPECT_TRUE(p.result.run) << p.result.err;
    }
}

TEST(CliOptions, HelpAndVersionPrintAndEndWithStatusZero) {
    auto help = Parse({"--help"});
    // Nothing is left to run, yet this is no error: the caller has to take the status from
    // exitCode, which is 0 here and kExitUsage for a refused line.
    EXPECT_FALSE(help.result.run);
    EXPECT_EQ(help.result.exitCode, 0);
    // rfind with position 0 can match only at the very start, so this demands that the help begins
    // with the text instead of merely containing it.
    EXPECT_EQ(help.result.out.rfind("Updates the firmware of 6800-series laser diode drivers over "
                                    "their USB serial\nport. Without --port or --all",
                                    0),
              0u)
        << help.result.out;
    for (const char* option :
         {"--port",   "--all",      "--list",      "--force",        "--bypass-bootloader-check",
          "--info",   "--image",    "--trace",     "--json",         "--quiet",
          "--fast",   "--parallel", "--history",   "--history-file", "--no-history",
          "--serial", "--csv",      "--signature", "--unsigned",     "--allow-code-protection",
          "--watch"}) {
        EXPECT_NE(help.result.out.find(option), std::string::npos) << option;
    }
    // Ports as the system names them; the simulated unit only where it can run.
#ifdef _WIN32
    EXPECT_NE(help.result.out.find("--port COM5"), std::string::npos) << help.result.out;
    EXPECT_EQ(help.result.out.find("ttyUSB"), std::string::npos) << help.result.out;
    EXPECT_EQ(help.result.out.find("--demo"), std::string::npos) << help.result.out;
    // Since the help does not offer --demo here, giving it must end as a usage error.
    auto demo = Parse({"--demo"});
    EXPECT_EQ(demo.result.exitCode, 2);
    // The Windows form of asking for help has to give the same text as --help, character for
    // character.
    auto question = Parse({"/?"});
    EXPECT_FALSE(question.result.run);
    EXPECT_EQ(question.result.exitCode, 0);
    EXPECT_EQ(question.result.out, help.result.out);
#else
    EXPECT_NE(help.result.out.find("--demo"), std::string::npos) << help.result.out;
    EXPECT_NE(help.result.out.find("--port ttyUSB0"), std::string::npos) << help.result.out;
#endif
    // Read at 80 columns, a line that is longer breaks a word in two.
    std::istringstream lines(help.result.out);
    // getline drops the newline, so the size is that of the line's own text and exactly 80
    // characters still pass.
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(line.size(), 80u) << line;
    }
    // These words must stand in the help literally, hyphens included: up-to-date passes, "up to
    // date" would not.
    for (const char* word :
         {"ZANFER_UPDATE_PORTS", "programmed", "up-to-date", "newer-build", "refused",
          "no-instrument", "port-unavailable", "failed", "cancelled"}) {
        EXPECT_NE(help.result.out.find(word), std::string::npos) << word;
    }
    auto version = Parse({"--version"});
    EXPECT_FALSE(version.result.run);
    EXPECT_EQ(version.result.exitCode, 0);
    // The version text is the one Parse handed in, so this shows that the parser prints what its
    // caller supplies and has no number of its own.
    EXPECT_NE(version.result.out.find("zanfer-update 9.9"), std::string::npos);
}
