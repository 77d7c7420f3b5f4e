// zanfer-update --watch as a station runs it: the built executable watching paths where
// simulated units (zanfer-sim in child processes) come and go, judged by its JSON Lines,
// its result lines, its exit status and each simulator's own record and flash.
//
// Each unit is reached through a link of the test's own (ttyA, ttyB, ...), which the
// test makes when the unit "arrives" and removes when it "leaves".

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Deadline.h"
#include "tests/cli/CliRunner.h"
#include "tests/cli/HexText.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/SimFixture.h"

using clitest::CliProcess;
using clitest::CliResult;
using testsupport::SimulatorProcess;

namespace {

constexpr const char* kMarker = "ZVER=9.1.2;ZBUILD=700;";
// Bounds that only catch a hang: an unpaced unit is programmed in seconds.
constexpr int kUnitEndsMs = 120000;

bool Has(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

bool FlashHolds(const SimulatorProcess& sim, const std::string& piece) {
    std::vector<uint8_t> flash = sim.ReadFlash();
    return std::search(flash.begin(), flash.end(), piece.begin(), piece.end()) != flash.end();
}

// Waits, within a bound that only catches a hang, until the unit has received the command.
bool WaitForCommand(const SimulatorProcess& sim, const std::string& command) {
    const platform::Deadline deadline(std::chrono::seconds(30));
    while (!deadline.Expired()) {
        if (sim.Record().FindCommand(command) != nullptr) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The JSON lines written so far, each parsed; a line that does not parse fails the test.
std::vector<nlohmann::json> JsonLines(const std::string& out) {
    std::vector<nlohmann::json> lines;
    std::istringstream stream(out);
    std::string line;
    while (std::getline(stream, line)) {
        nlohmann::json json = nlohmann::json::parse(line, nullptr, false);
        EXPECT_FALSE(json.is_discarded()) << "not JSON: " << line;
        lines.push_back(json);
    }
    return lines;
}

std::vector<nlohmann::json> LinesOf(const std::vector<nlohmann::json>& lines,
                                    const std::string& port) {
    std::vector<nlohmann::json> of;
    for (const nlohmann::json& line : lines) {
        if (line.contains("port") && line["port"] == port) {
            of.push_back(line);
        }
    }
    return of;
}

struct WatchEndToEnd : ::testing::Test {
    static void SetUpTestSuite() { setenv("ZANFER_SIM", ZANFER_SIM_PATH, 0); }

    std::string PathOf(const std::string& name) const { return folder.Path() + "/" + name; }

    // A unit plugged in at <folder>/<name>: a simulator with these arguments, and the link.
    SimulatorProcess& Arrive(const std::string& name, std::vector<std::string> simArgs = {}) {
        auto sim = std::make_unique<SimulatorProcess>(std::move(simArgs));
        EXPECT_TRUE(sim->Start()) << name;
        std::error_code error;
        std::filesystem::create_symlink(sim->LinkPath(), PathOf(name), error);
        EXPECT_FALSE(error) << error.message();
        units[name].push_back(std::move(sim));
        return *units[name].back();
    }
    // The unit unplugged: its link goes, and the simulator stops.
    void Leave(const std::string& name) {
        std::error_code error;
        std::filesystem::remove(PathOf(name), error);
        EXPECT_TRUE(units[name].back()->Stop()) << name;
        left.insert(units[name].back().get());
    }
    // Stops every unit still plugged in.
    void StopAll() {
        for (auto& [name, sims] : units) {
            for (auto& sim : sims) {
                if (left.insert(sim.get()).second) {
                    EXPECT_TRUE(sim->Stop()) << name;
                }
            }
        }
    }

    // The watch over the named paths, with the small image; builtIn: with the built-in
    // image, whose programming lasts long enough to be interrupted.
    std::unique_ptr<CliProcess> Watch(const std::vector<std::string>& names, bool builtIn = false) {
        std::vector<std::string> args = {"--watch", "--json", "--bypass-bootloader-check"};
        if (!builtIn) {
            args.insert(args.end(),
                        {"--image", folder.Write("small.hex", clitest::SmallImage(kMarker))});
        }
        for (const std::string& name : names) {
            args.insert(args.end(), {"--port", PathOf(name)});
        }
        auto cli = std::make_unique<CliProcess>(args);
        EXPECT_TRUE(cli->Start());
        EXPECT_TRUE(cli->WaitForError("for units;", kUnitEndsMs));
        return cli;
    }

    testsupport::ScratchFolder folder;
    std::map<std::string, std::vector<std::unique_ptr<SimulatorProcess>>> units;
    std::set<const SimulatorProcess*> left;  // unplugged or stopped
};

// Units present at the start and arriving later are each updated once; a unit of another
// model is left untouched; a port without an instrument is noted once; a new unit on a
// path that was left is a new arrival. The signal ends the watch, and the status says
// whether every unit ended well (here not: the other model was refused).
TEST_F(WatchEndToEnd, EveryArrivalIsOneAttemptAndTheSignalEndsTheWatch) {
    Arrive("ttyA");
    Arrive("ttySilent", {"--fault", "silent"});
    auto cli = Watch({"ttyA", "ttyB", "ttyOther", "ttySilent"});
    ASSERT_TRUE(cli->WaitForOutput("\"port\":\"ttyA\"", kUnitEndsMs));
    ASSERT_TRUE(cli->WaitForOutput("\"port\":\"ttySilent\"", kUnitEndsMs));
    SimulatorProcess& other = Arrive("ttyOther", {"--fault", "other-model"});
    ASSERT_TRUE(cli->WaitForOutput("\"port\":\"ttyOther\"", kUnitEndsMs));
    Arrive("ttyB");
    ASSERT_TRUE(cli->WaitForOutput("\"port\":\"ttyB\"", kUnitEndsMs));
    // The first unit on ttyA is unplugged and another one (with a serial number of its
    // own) plugged in where it was.
    Leave("ttyA");
    ASSERT_TRUE(cli->WaitForError("ttyA: gone", kUnitEndsMs));
    Arrive("ttyA", {"--serial", "SN68009999"});
    ASSERT_TRUE(cli->WaitForOutput("\"serial_number\":\"SN68009999\"", kUnitEndsMs));
    cli->Signal(SIGINT);
    CliResult r = cli->Wait(kUnitEndsMs);
    EXPECT_EQ(r.exitStatus, 1) << r.err;

    StopAll();
    std::vector<nlohmann::json> lines = JsonLines(r.out);
    std::vector<nlohmann::json> a = LinesOf(lines, "ttyA");
    ASSERT_EQ(a.size(), 2u) << r.out;
    EXPECT_EQ(a[0]["serial_number"], "SN68001234");
    EXPECT_EQ(a[1]["serial_number"], "SN68009999");
    for (const std::string& name : {"ttyA", "ttyB"}) {
        for (const nlohmann::json& line : LinesOf(lines, name)) {
            EXPECT_EQ(line["result"], "programmed") << line;
            EXPECT_EQ(line["version_before"], "3.16.2") << line;
            EXPECT_EQ(line["version_after"], "9.1.2") << line;
            EXPECT_TRUE(line["time"].is_string()) << line;
        }
        for (const auto& sim : units[name]) {
            EXPECT_TRUE(FlashHolds(*sim, kMarker)) << name;
        }
    }
    std::vector<nlohmann::json> refused = LinesOf(lines, "ttyOther");
    ASSERT_EQ(refused.size(), 1u) << r.out;
    EXPECT_EQ(refused[0]["result"], "refused");
    EXPECT_TRUE(other.Record().CommandsIn("isp").empty());
    EXPECT_FALSE(FlashHolds(other, kMarker));
    // Noted once, though the watch looked at it again every second.
    std::vector<nlohmann::json> silent = LinesOf(lines, "ttySilent");
    ASSERT_EQ(silent.size(), 1u) << r.out;
    EXPECT_EQ(silent[0]["skipped"], true);
    EXPECT_TRUE(Has(r.err, "ttySilent  skipped, no-instrument: left alone")) << r.err;
    EXPECT_TRUE(Has(r.err, "  ttyB  SN68001234  3.16.2 -> 9.1.2  programmed\n")) << r.err;
    EXPECT_TRUE(Has(r.err, "Tally: 3 programmed, 0 up-to-date, 0 failed, 1 refused.")) << r.err;

    ASSERT_FALSE(lines.empty());
    const nlohmann::json& last = lines.back();
    ASSERT_TRUE(last.contains("tally")) << last;
    EXPECT_EQ(last["tally"]["programmed"], 3);
    EXPECT_EQ(last["tally"]["refused"], 1);
    EXPECT_EQ(last["tally"]["skipped"], 1);
    EXPECT_EQ(last["exit_status"], 1);
}

// A unit pulled out in the middle of its programming fails alone; the unit beside it is
// programmed.
TEST_F(WatchEndToEnd, AUnitPulledOutMidRunFailsAlone) {
    // The cable goes in the middle of the small image's data.
    Arrive("ttyPulled", {"--hang-up-after", "500"});
    Arrive("ttyB");
    auto cli = Watch({"ttyPulled", "ttyB"});
    ASSERT_TRUE(cli->WaitForOutput("\"port\":\"ttyPulled\"", kUnitEndsMs));
    ASSERT_TRUE(cli->WaitForOutput("\"port\":\"ttyB\"", kUnitEndsMs));
    ASSERT_TRUE(cli->WaitForError("ttyPulled: gone", kUnitEndsMs));
    cli->Signal(SIGTERM);
    CliResult r = cli->Wait(kUnitEndsMs);
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    std::vector<nlohmann::json> lines = JsonLines(r.out);
    std::vector<nlohmann::json> pulled = LinesOf(lines, "ttyPulled");
    ASSERT_EQ(pulled.size(), 1u) << r.out;
    EXPECT_EQ(pulled[0]["serial_number"], "SN68001234");
    EXPECT_NE(pulled[0]["result"], "programmed");
    EXPECT_EQ(pulled[0]["skipped"], false);
    std::vector<nlohmann::json> b = LinesOf(lines, "ttyB");
    ASSERT_EQ(b.size(), 1u) << r.out;
    EXPECT_EQ(b[0]["result"], "programmed");
}

// The signal is how a watch ends: after units that all ended well the status is 0,
// whichever signal it was; a unit still in progress is cancelled, handed back with its
// Go, and the watch then ends with 1.
TEST_F(WatchEndToEnd, TheSignalDoesNotDecideTheStatus) {
    struct Case {
        int signal;
        bool unitInProgress;
        int exitStatus;
    };
    const Case cases[] = {
        {SIGINT, false, 0},
        {SIGTERM, false, 0},
        {SIGHUP, true, 1},
    };
    for (const Case& c : cases) {
        const std::string label = "signal " + std::to_string(c.signal);
        units.clear();
        std::error_code ignored;
        std::filesystem::remove(PathOf("ttyA"), ignored);
        // Paced, with the whole built-in image, so that the signal comes while it is being
        // programmed.
        SimulatorProcess& sim =
            c.unitInProgress ? Arrive("ttyA", {"--baud", "38400"}) : Arrive("ttyA");
        auto cli = Watch({"ttyA"}, c.unitInProgress);
        if (c.unitInProgress) {
            ASSERT_TRUE(cli->WaitForError("ttyA: progress ", kUnitEndsMs)) << label;
        } else {
            ASSERT_TRUE(cli->WaitForOutput("\"port\":\"ttyA\"", kUnitEndsMs)) << label;
        }
        cli->Signal(c.signal);
        CliResult r = cli->Wait(kUnitEndsMs);
        EXPECT_EQ(r.exitStatus, c.exitStatus) << label << "\n" << r.err;
        std::vector<nlohmann::json> lines = JsonLines(r.out);
        ASSERT_EQ(LinesOf(lines, "ttyA").size(), 1u) << label << "\n" << r.out;
        EXPECT_EQ(LinesOf(lines, "ttyA")[0]["result"],
                  c.unitInProgress ? "cancelled" : "programmed")
            << label;
        // The Go may still be on its way through the paced line when the watch ends.
        EXPECT_TRUE(WaitForCommand(sim, "G 0 A")) << label;
        ASSERT_TRUE(sim.Stop());
        auto commands = sim.Record().CommandsIn("isp");
        ASSERT_FALSE(commands.empty()) << label;
        EXPECT_EQ(commands.back(), "G 0 A") << label << "\n" << r.err;
    }
}

}  // namespace
