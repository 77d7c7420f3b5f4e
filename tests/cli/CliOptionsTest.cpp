#include "app/cli/CliOptions.h"

#include <gtest/gtest.h>

#include <vector>

using cli::CliOptions;
using cli::ParseCliOptions;

namespace {

struct Parsed {
    cli::ParseResult result;
    CliOptions options;
};

Parsed Parse(std::vector<const char*> args) {
    args.insert(args.begin(), "zanfer-update");
    Parsed p;
    p.result = ParseCliOptions(static_cast<int>(args.size()), args.data(), "zanfer-update 9.9\n",
                               p.options);
    return p;
}

}  // namespace

TEST(CliOptions, ReadsEveryOption) {
    auto p =
        Parse({"--port", "ttyUSB0", "--port=/dev/ttyUSB1", "--force", "--bypass-bootloader-check",
               "--image", "fw.hex", "--trace=3", "--json", "--fast", "--parallel"});
    ASSERT_TRUE(p.result.run) << p.result.err;
    EXPECT_EQ(p.options.ports, (std::vector<std::string>{"ttyUSB0", "/dev/ttyUSB1"}));
    EXPECT_TRUE(p.options.force);
    EXPECT_TRUE(p.options.bypassBootloaderCheck);
    EXPECT_TRUE(p.options.fast);
    EXPECT_TRUE(p.options.parallel);
    EXPECT_EQ(p.options.imagePath, "fw.hex");
    EXPECT_TRUE(p.options.trace);
    EXPECT_EQ(p.options.traceLevel, 3);
    EXPECT_TRUE(p.options.json);
    EXPECT_FALSE(p.options.all);
}

TEST(CliOptions, TraceWithoutLevelKeepsTheProgrammersOwnLevels) {
    auto p = Parse({"--all", "--trace"});
    ASSERT_TRUE(p.result.run) << p.result.err;
    EXPECT_TRUE(p.options.trace);
    EXPECT_EQ(p.options.traceLevel, 0);
    auto none = Parse({"--all"});
    EXPECT_FALSE(none.options.trace);
}

TEST(CliOptions, UsageErrorsEndWithStatusTwoAndSayWhy) {
    struct Case {
        std::vector<const char*> args;
        const char* says;
    };
    const Case cases[] = {
        {{"--port", "a", "--all"}, "exclude each other"},
        {{"--list", "--port", "a"}, "--list takes no port"},
        {{"--demo", "--all"}, "--demo brings its own"},
        {{"--info"}, "--info needs --port"},
        {{"--info", "--all", "--force"}, "--info programs nothing"},
        {{"--all", "--json", "--quiet"}, "exclude each other"},
        {{"--all", "--parallel", "--info"}, "--parallel updates ports at once"},
        {{"--parallel"}, "--parallel needs --all or several --port"},
        {{"--parallel", "--json"}, "--parallel needs --all or several --port"},
        {{"--demo", "--parallel"}, "--parallel updates ports at once"},
        {{"--watch", "--all"}, "--watch updates every unit as it arrives"},
        {{"--watch", "--port", "a", "--parallel"}, "--watch updates every unit as it arrives"},
        {{"--watch", "--port", "a", "--info"}, "--watch updates every unit as it arrives"},
        {{"--all", "--fast", "--no-fast"}, "excludes"},
        {{"--all", "--trace=0"}, "1 to 5"},
        {{"--all", "--trace=6"}, "1 to 5"},
        {{"--all", "--trace=x"}, "1 to 5"},
        {{"--port"}, "--port"},
        {{"--bogus"}, "--bogus"},
    };
    for (const auto& c : cases) {
        auto p = Parse(c.args);
        EXPECT_FALSE(p.result.run) << c.says;
        EXPECT_EQ(p.result.exitCode, cli::kExitUsage) << c.says;
        EXPECT_NE(p.result.err.find(c.says), std::string::npos) << p.result.err;
    }
}

// Combinations that agree with each other run.
TEST(CliOptions, CombinationsThatAgreeRun) {
    const std::vector<const char*> cases[] = {
        {"--port", "a", "--info", "--image", "fw.hex"},
        {"--all", "--info", "--image", "fw.hex", "--json"},
        {"--all", "--parallel"},
        {"--port", "a", "--port", "b", "--parallel"},
        {"--watch"},
        {"--watch", "--port", "a", "--json", "--image", "fw.hex"},
    };
    for (const auto& args : cases) {
        auto p = Parse(args);
        EXPECT_TRUE(p.result.run) << p.result.err;
    }
}

TEST(CliOptions, HelpAndVersionPrintAndEndWithStatusZero) {
    auto help = Parse({"--help"});
    EXPECT_FALSE(help.result.run);
    EXPECT_EQ(help.result.exitCode, 0);
    for (const char* option :
         {"--port", "--all", "--list", "--force", "--bypass-bootloader-check", "--info", "--image",
          "--trace", "--json", "--quiet", "--demo", "--fast", "--parallel", "--watch"}) {
        EXPECT_NE(help.result.out.find(option), std::string::npos) << option;
    }
    auto version = Parse({"--version"});
    EXPECT_FALSE(version.result.run);
    EXPECT_EQ(version.result.exitCode, 0);
    EXPECT_NE(version.result.out.find("zanfer-update 9.9"), std::string::npos);
}
