// zanfer-update --parallel as a whole: the built executable updating several simulated
// instruments (zanfer-sim in child processes) at the same time, judged by its exit
// status, its output and each simulator's own record and flash.
//
// Each simulator's link is reached through a link of the test's own (ttyA, ttyB, ...),
// so that every port has a name of its own in the output.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/CliRunner.h"
#include "tests/cli/HexText.h"
#include "tests/support/PtyPair.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/SimFixture.h"

using clitest::CliProcess;
using clitest::CliResult;
using clitest::RunCli;
using testsupport::SimulatorProcess;

namespace {

bool Has(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

constexpr const char* kMarker = "ZVER=9.1.2;ZBUILD=700;";

bool FlashHolds(const SimulatorProcess& sim, const std::string& piece) {
    std::vector<uint8_t> flash = sim.ReadFlash();
    return std::search(flash.begin(), flash.end(), piece.begin(), piece.end()) != flash.end();
}

struct Unit {
    std::string name;  // the port's name in zanfer-update's output
    std::string path;  // the link named so
    std::unique_ptr<SimulatorProcess> sim;
};

struct ParallelEndToEnd : ::testing::Test {
    static void SetUpTestSuite() { setenv("ZANFER_SIM", ZANFER_SIM_PATH, 0); }

    // A simulator with these arguments, reached as <folder>/<name>.
    Unit& Add(const std::string& name, std::vector<std::string> simArgs = {}) {
        Unit unit{name, folder.Path() + "/" + name,
                  std::make_unique<SimulatorProcess>(std::move(simArgs))};
        EXPECT_TRUE(unit.sim->Start());
        std::error_code error;
        std::filesystem::remove(unit.path, error);
        std::filesystem::create_symlink(unit.sim->LinkPath(), unit.path, error);
        EXPECT_FALSE(error) << error.message();
        units.push_back(std::move(unit));
        return units.back();
    }
    std::vector<std::string> PortArgs() const {
        std::vector<std::string> args;
        for (const Unit& unit : units) {
            args.insert(args.end(), {"--port", unit.path});
        }
        return args;
    }
    std::string PortsVariable() const {
        std::string paths;
        for (const Unit& unit : units) {
            paths += (paths.empty() ? "" : ":") + unit.path;
        }
        return "ZANFER_UPDATE_PORTS=" + paths;
    }
    std::string Image() { return folder.Write("small.hex", clitest::SmallImage(kMarker)); }

    testsupport::ScratchFolder folder;
    std::vector<Unit> units;
};

// The entries of a --json document's "ports", which must be the units' in the order of
// the units and nothing else: the suite runs where the machine's own serial ports are
// hidden (tests/support/machine-ports-hidden.sh), so --all lists only the test's ports.
std::vector<nlohmann::json> PortsOf(const std::string& document, const std::vector<Unit>& units) {
    nlohmann::json json = nlohmann::json::parse(document, nullptr, false);
    if (json.is_discarded() || !json.contains("ports")) {
        ADD_FAILURE() << "not one document:\n" << document;
        return {};
    }
    const nlohmann::json& listed = json["ports"];
    bool same = listed.size() == units.size();
    for (size_t i = 0; same && i < units.size(); ++i) {
        same = listed[i]["device"] == units[i].path;
    }
    if (!same) {
        ADD_FAILURE() << "not the units' ports, in their order:\n" << document;
        return {};
    }
    return {listed.begin(), listed.end()};
}

}  // namespace

TEST_F(ParallelEndToEnd, EveryUnitIsProgrammedAndTheJsonHoldsEveryPortInOrder) {
    for (const char* name : {"ttyA", "ttyB", "ttyC"}) {
        Add(name);
    }
    std::vector<std::string> args = PortArgs();
    args.insert(args.end(), {"--parallel", "--json", "--image", Image()});
    CliResult r = RunCli(args);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    std::vector<nlohmann::json> ports = PortsOf(r.out, units);
    ASSERT_EQ(ports.size(), units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        const Unit& unit = units[i];
        EXPECT_EQ(ports[i]["result"], "programmed") << unit.name;
        EXPECT_EQ(ports[i]["version_before"], "3.16.2") << unit.name;
        EXPECT_EQ(ports[i]["version_after"], "9.1.2") << unit.name;
        // In a pipe every line of a port names it, and no escape code is written.
        EXPECT_TRUE(Has(r.err, unit.name + ": SN68001234 on " + unit.name +
                                   " successfully upgraded from 3.16.2 to current version.\n"))
            << r.err;
        EXPECT_TRUE(Has(r.err, unit.name + ": progress 100%")) << r.err;
        EXPECT_TRUE(Has(r.err, unit.name + ": programmed\n")) << r.err;
        ASSERT_TRUE(unit.sim->Stop());
        EXPECT_TRUE(FlashHolds(*unit.sim, kMarker)) << unit.name;
        auto commands = unit.sim->Record().CommandsIn("isp");
        ASSERT_FALSE(commands.empty()) << unit.name;
        EXPECT_EQ(commands.back(), "G 0 A") << unit.name;
    }
    EXPECT_FALSE(Has(r.out + r.err, "\033")) << r.err;
}

// A port that fails leaves the others to finish; the run is judged as a serial one:
// named ports must all succeed, --all passes over ports without an instrument.
TEST_F(ParallelEndToEnd, APortThatFailsDoesNotStopTheOthers) {
    struct Case {
        std::vector<std::string> faultArgs;
        bool all;
        const char* result;
        bool skipped;
        int exitStatus;
    };
    const Case cases[] = {
        {{"--fault", "other-model"}, false, "refused", false, 1},
        {{"--fault", "silent"}, false, "no-instrument", false, 1},
        {{"--fault", "other-model"}, true, "refused", false, 1},
        {{"--fault", "silent"}, true, "no-instrument", true, 0},
    };
    for (const Case& c : cases) {
        const std::string label = c.faultArgs[1] + (c.all ? " --all" : " --port");
        units.clear();
        Add("ttyGood1");
        Add("ttyBad", c.faultArgs);
        Add("ttyGood2");
        std::vector<std::string> args = c.all ? std::vector<std::string>{"--all"} : PortArgs();
        args.insert(args.end(),
                    {"--parallel", "--json", "--bypass-bootloader-check", "--image", Image()});
        CliResult r = RunCli(args, {PortsVariable()});
        EXPECT_EQ(r.exitStatus, c.exitStatus) << label << "\n" << r.err;
        std::vector<nlohmann::json> ports = PortsOf(r.out, units);
        ASSERT_EQ(ports.size(), 3u) << label;
        EXPECT_EQ(ports[1]["result"], c.result) << label;
        EXPECT_EQ(ports[1]["skipped"], c.skipped) << label;
        for (size_t good : {0u, 2u}) {
            EXPECT_EQ(ports[good]["result"], "programmed") << label;
            ASSERT_TRUE(units[good].sim->Stop());
            EXPECT_TRUE(FlashHolds(*units[good].sim, kMarker)) << label;
        }
    }
}

// One Ctrl-C while every unit is being programmed: each run stops, hands its unit back
// with the Go command and closes its port; the extracted images go with the runs.
TEST_F(ParallelEndToEnd, OneCtrlCCancelsEveryPortAndEachUnitGetsItsGo) {
    for (const char* name : {"ttyA", "ttyB", "ttyC"}) {
        Add(name, {"--baud", "115200"});
    }
    const std::string temp = folder.Path() + "/tmp";
    ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
    std::vector<std::string> args = PortArgs();
    args.insert(args.end(), {"--parallel", "--bypass-bootloader-check"});
    CliProcess cli(args, {"TMPDIR=" + temp});
    ASSERT_TRUE(cli.Start());
    for (const Unit& unit : units) {
        ASSERT_TRUE(cli.WaitForOutput(unit.name + ": progress ", 180000)) << unit.name;
    }
    cli.Signal(SIGINT);
    CliResult r = cli.Wait(120000);
    EXPECT_EQ(r.exitStatus, 130) << r.out << r.err;
    for (const Unit& unit : units) {
        EXPECT_TRUE(Has(r.err, unit.name + ": cancelled")) << r.err;
        ASSERT_TRUE(unit.sim->Stop());
        auto commands = unit.sim->Record().CommandsIn("isp");
        ASSERT_FALSE(commands.empty()) << unit.name;
        EXPECT_EQ(commands.back(), "G 0 A") << unit.name;
    }
    EXPECT_TRUE(std::filesystem::is_empty(temp));
}

// Two runs on one port would fight over it: a port named twice, even by another path to
// the same device, is handled once, by the name it was first given.
TEST_F(ParallelEndToEnd, TheSamePortTwiceIsHandledOnce) {
    const Unit& unit = Add("ttyA");
    for (const std::string& again : {unit.path, unit.sim->LinkPath()}) {
        CliResult r = RunCli({"--port", unit.path, "--port", again, "--parallel", "--image",
                              Image(), "--force", "--bypass-bootloader-check", "--json"});
        EXPECT_EQ(r.exitStatus, 0) << again << "\n" << r.err;
        EXPECT_TRUE(Has(r.err, "Notice: '" + again + "' names the port of '" + unit.path +
                                   "' again; it is handled once."))
            << r.err;
        nlohmann::json json = nlohmann::json::parse(r.out, nullptr, false);
        ASSERT_TRUE(json.is_object()) << r.out;
        ASSERT_EQ(json["ports"].size(), 1u) << r.out;
        EXPECT_EQ(json["ports"][0]["port"], "ttyA");
        EXPECT_EQ(json["ports"][0]["result"], "programmed");
    }
    ASSERT_TRUE(unit.sim->Stop());
    int switchOvers = 0;
    for (const std::string& command : unit.sim->Record().Commands()) {
        switchOvers += command == "FLASHSTARTUPDATE" ? 1 : 0;
    }
    EXPECT_EQ(switchOvers, 2);  // one per run
}

// A second Ctrl-C ends at once, without waiting for the runs: every run's extracted image
// goes with the process all the same.
TEST_F(ParallelEndToEnd, ASecondCtrlCEndsAtOnceAndLeavesNoRunsFiles) {
    for (const char* name : {"ttyA", "ttyB"}) {
        // Paced slowly enough that a cancel is still finishing its block of data when the
        // second request comes.
        Add(name, {"--baud", "19200"});
    }
    const std::string temp = folder.Path() + "/tmp";
    ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
    std::vector<std::string> args = PortArgs();
    args.insert(args.end(), {"--parallel", "--bypass-bootloader-check"});
    CliProcess cli(args, {"TMPDIR=" + temp});
    ASSERT_TRUE(cli.Start());
    for (const Unit& unit : units) {
        ASSERT_TRUE(cli.WaitForOutput(unit.name + ": progress ", 180000)) << unit.name;
    }
    // The process's one private folder, holding each port's extracted image.
    std::vector<std::filesystem::path> made(std::filesystem::directory_iterator(temp),
                                            std::filesystem::directory_iterator{});
    ASSERT_EQ(made.size(), 1u);
    int images = 0;
    for (const auto& entry : std::filesystem::directory_iterator(made.front())) {
        images += entry.path().filename().string().rfind("DXP", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(images, 2);
    cli.Signal(SIGINT);
    // Two signals sent back to back may merge into one pending signal: the second goes
    // once the first has been taken, while the units are still handing themselves back.
    ASSERT_TRUE(cli.WaitForError("Cancelling at the next safe point", 60000)) << cli.Pid();
    cli.Signal(SIGINT);
    CliResult r = cli.Wait(120000);
    EXPECT_EQ(r.exitStatus, 130) << r.err;
    EXPECT_TRUE(Has(r.err, "stopping now")) << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(temp));
}

// A port whose thread the system will not start fails alone, with the reason; the
// others are updated and the process goes on to its report.
TEST_F(ParallelEndToEnd, APortWhoseThreadCannotStartFailsAlone) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run as another user, whose task limit is enforced";
    }
    std::vector<std::string> args;
    for (const char* name : {"ttyA", "ttyB", "ttyC"}) {
        const Unit& unit = Add(name);
        // The device itself, open to the other user: the test's folders are not.
        const std::string device = std::filesystem::canonical(unit.sim->LinkPath()).string();
        ASSERT_EQ(chmod(device.c_str(), 0666), 0);
        args.insert(args.end(), {"--port", device});
    }
    args.insert(args.end(), {"--parallel", "--json", "--bypass-bootloader-check"});
    CliProcess cli(args, {"TMPDIR=/tmp"}, "nobody");
    cli.LimitTasks(2);  // the main thread and one run
    ASSERT_TRUE(cli.Start());
    CliResult r = cli.Wait(180000);
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    nlohmann::json json = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(json.is_discarded()) << r.out << r.err;
    ASSERT_EQ(json["ports"].size(), 3u) << r.out;
    int notStarted = 0;
    for (const auto& port : json["ports"]) {
        if (port["result"] == "programmed") {
            continue;
        }
        EXPECT_EQ(port["result"], "failed") << port;
        ASSERT_EQ(port["messages"].size(), 1u) << port;
        EXPECT_TRUE(Has(port["messages"][0].get<std::string>(), "Could not start a thread"))
            << port;
        ++notStarted;
    }
    EXPECT_GE(notStarted, 1) << r.out;
    EXPECT_TRUE(Has(r.err, ": Could not start a thread for this port (")) << r.err;
}

// On a terminal each port has a line of its own, redrawn in place below the messages,
// instead of the plain named progress lines of a pipe.
TEST_F(ParallelEndToEnd, OnATerminalEachPortHasALineRedrawnInPlace) {
    for (const char* name : {"ttyA", "ttyB"}) {
        Add(name);
    }
    testsupport::PtyPair terminal;
    ASSERT_TRUE(terminal.IsValid());
    std::vector<std::string> args = PortArgs();
    args.insert(args.end(), {"--parallel", "--image", Image()});
    CliResult r = clitest::RunOnTerminal(terminal.MasterFd(), terminal.SlavePath(), args);
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_TRUE(Has(r.out, "\033[2A")) << "the two lines' block is redrawn";
    EXPECT_TRUE(Has(r.out, "\r\033[KttyA  ")) << r.out;
    EXPECT_TRUE(Has(r.out, "\r\033[KttyB  ")) << r.out;
    EXPECT_FALSE(Has(r.out, ": progress ")) << r.out;
    for (const Unit& unit : units) {
        EXPECT_TRUE(Has(r.out, unit.name + ": SN68001234 on " + unit.name +
                                   " successfully upgraded from 3.16.2 to current version."))
            << r.out;
        EXPECT_TRUE(Has(r.out, unit.name + ": programmed")) << r.out;
    }
}
