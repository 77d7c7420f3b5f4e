// The runner of many ports against simulated units in this process: all at once, in
// turn with a stop after the first unit, and the watch over a source whose ports the
// test plugs in. What the view is told is checked, and what each unit received.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "isp/IspPlan.h"
#include "isp/IspTiming.h"
#include "tests/isp/IntelHexWriter.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/SimFixture.h"
#include "update/BuiltInFirmware.h"
#include "update/PortRunner.h"

namespace {

using testsupport::SimulatedInstrument;

platform::PortInfo PortOf(const SimulatedInstrument& sim, int number, const std::string& name) {
    platform::PortInfo port;
    port.number = number;
    port.name = name;
    port.devicePath = sim.DevicePath();
    return port;
}

sim::Options OtherModel() {
    sim::Options options;
    options.identity.model = "6500";
    return options;
}

// What the runner told: the units that began and the results as they ended, in order.
class RecordingView : public RunnerView {
public:
    void UnitBegins(int, const platform::PortInfo& port) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        begun.push_back(port.name);
    }
    void UnitEnded(int, const PortResult& result) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        ended.push_back(result.report.port.name + " " + ResultText(result));
        if (onEnded) {
            onEnded(result);
        }
    }
    void Message(int, const std::string&) override { ++messages; }
    bool KeepGoing(const PortRunner&) override { return keepGoing; }
    void UnitRestarting(int, const PortResult& result, int64_t secondsLeft) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        restarting.push_back(secondsLeft);
        if (onRestarting) {
            onRestarting(result, secondsLeft);
        }
    }

    std::vector<std::string> begun;
    std::vector<std::string> ended;
    std::atomic<int> messages{0};
    std::atomic<bool> keepGoing{true};
    std::function<void(const PortResult&)> onEnded;
    std::vector<int64_t> restarting;  // the seconds left, each time they were told
    std::function<void(const PortResult&, int64_t)> onRestarting;

private:
    std::mutex m_mutex;
};

struct PortRunnerTest : ::testing::Test {
    UpdateOptions options;
    RecordingView view;

    void SetUp() override { options.bypassBootloaderCheck = true; }
    RunnerSettings Settings() const {
        RunnerSettings settings;
        settings.firmwareVersion = "3.17.17";
        return settings;
    }
};

TEST_F(PortRunnerTest, TogetherEveryPortIsAUnitAndTheResultsKeepThePortsOrder) {
    SimulatedInstrument old;
    SimulatedInstrument other(OtherModel());
    ASSERT_TRUE(old.Start() && other.Start());
    PortRunner runner(options, Settings(), view);
    std::vector<PortResult> results = runner.RunTogether(
        {PortOf(old, 1, "ttyOld"), PortOf(other, 2, "ttyOther")}, RunMode::Named);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(ResultText(results[0]), "programmed");
    EXPECT_EQ(results[0].versionAfter, "3.17.17");
    EXPECT_EQ(ResultText(results[1]), "refused");
    EXPECT_EQ(view.ended.size(), 2u);
    EXPECT_EQ(runner.Tally().Text(), "1 programmed, 0 up-to-date, 0 failed, 1 refused");
    EXPECT_FALSE(runner.Tally().AllWell());
    EXPECT_GT(view.messages, 0);
    EXPECT_TRUE(other.Record().CommandsIn("isp").empty());
}

// A stop asked for while the first unit runs: it ends as its sequence ends it, and the
// ports not reached end as cancelled without being touched.
TEST_F(PortRunnerTest, InTurnAStopLeavesThePortsNotReachedCancelled) {
    SimulatedInstrument first;
    SimulatedInstrument second;
    ASSERT_TRUE(first.Start() && second.Start());
    view.onEnded = [this](const PortResult&) { view.keepGoing = false; };
    PortRunner runner(options, Settings(), view);
    std::vector<PortResult> results =
        runner.RunInTurn({PortOf(first, 1, "ttyA"), PortOf(second, 2, "ttyB")}, RunMode::Auto);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(ResultText(results[0]), "programmed");
    EXPECT_EQ(ResultText(results[1]), "cancelled");
    EXPECT_EQ(view.begun, std::vector<std::string>{"ttyA"});
    EXPECT_TRUE(second.Commands().empty());
}

// One port that is there, then gone for a while once its unit has ended and the watch
// has looked at it a few more times, then back. Looked at on the runner's thread only.
class ComingAndGoing : public ArrivalSource {
public:
    explicit ComingAndGoing(platform::PortInfo port) : m_port(std::move(port)) {}

    void UnitEnded() {
        if (m_phase == Phase::First) {
            Next(Phase::StaysAfterItsUnit);
        }
    }
    std::vector<platform::PortInfo> Present(const std::vector<platform::PortInfo>&) override {
        ++m_looks;
        if (m_phase == Phase::StaysAfterItsUnit && m_looks >= m_phaseStart + kLooksPerPhase) {
            Next(Phase::Gone);
        } else if (m_phase == Phase::Gone && m_looks >= m_phaseStart + kLooksPerPhase) {
            Next(Phase::Back);
        }
        if (m_phase == Phase::Gone) {
            return {};
        }
        return {m_port};
    }

private:
    static constexpr int kLooksPerPhase = 2;
    enum class Phase { First, StaysAfterItsUnit, Gone, Back };
    void Next(Phase phase) {
        m_phase = phase;
        m_phaseStart = m_looks;
    }

    platform::PortInfo m_port;
    Phase m_phase = Phase::First;
    int m_looks = 0;
    int m_phaseStart = 0;
};

class DepartureView : public RecordingView {
public:
    void Departed(const platform::PortInfo&) override { ++departures; }
    int departures = 0;
};

// Each arrival is one attempt: a port is left alone once its unit ended, however often
// the watch looks, until it goes and comes back.
TEST_F(PortRunnerTest, TheWatchMakesOneAttemptPerArrival) {
    SimulatedInstrument unit;
    ASSERT_TRUE(unit.Start());
    ComingAndGoing source(PortOf(unit, 0, "ttyA"));
    DepartureView watching;
    watching.onEnded = [&](const PortResult&) {
        source.UnitEnded();
        // The second attempt ends the watch.
        watching.keepGoing = watching.ended.size() < 2;
    };
    PortRunner runner(options, Settings(), watching);
    std::vector<PortResult> results = runner.Watch(source);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(ResultText(results[0]), "programmed");
    EXPECT_EQ(ResultText(results[1]), "up-to-date");
    EXPECT_EQ(watching.begun, (std::vector<std::string>{"ttyA", "ttyA"}));
    EXPECT_EQ(watching.departures, 1);
    EXPECT_TRUE(runner.Tally().AllWell(true));
}

// An image whose resident boot loader's watchdog is little more than its spare time.
constexpr uint32_t kSmallImageBytes = 1024;

// The runner's settings with that image, written into folder, as the image to install.
RunnerSettings SmallImageSettings(const testsupport::ScratchFolder& folder) {
    RunnerSettings settings;
    settings.firmwareVersion = "3.17.17";
    settings.firmware.hexFilePath = folder.Write(
        "small.hex",
        isptest::HexImage({{0, isptest::PatternBytes(0, kSmallImageBytes)}}, 32, true, 0));
    settings.firmware.build = FIRMWARE_BUILD;
    return settings;
}

// The port of a unit that restarts: gone from the moment the watch is told of the wait
// for two looks, as a unit whose USB-serial bridge restarts with it would be, then back
// for good. Looked at on the runner's thread only.
class GoneWhileRestarting : public ArrivalSource {
public:
    explicit GoneWhileRestarting(platform::PortInfo port) : m_port(std::move(port)) {}
    void RestartBegins() { m_goneLooks = 2; }
    std::vector<platform::PortInfo> Present(const std::vector<platform::PortInfo>&) override {
        if (m_goneLooks > 0) {
            --m_goneLooks;
            return {};
        }
        return {m_port};
    }

private:
    platform::PortInfo m_port;
    int m_goneLooks = 0;
};

// A unit programmed through its resident boot loader is done when its watchdog has
// restarted it: the watch tells the seconds left, counts the unit once when they have
// passed, and its port coming back meanwhile is no new arrival. A small image keeps the
// watchdog near its 10 s spare.
TEST_F(PortRunnerTest, TheWatchCountsARestartingUnitOnceWhenItHasRestarted) {
    sim::Options resident;
    resident.residentBootLoader = true;
    resident.watchdogScale = 0.5;  // the unit itself restarts sooner; the watch keeps its count
    SimulatedInstrument unit(resident);
    ASSERT_TRUE(unit.Start());
    testsupport::ScratchFolder folder;
    RunnerSettings settings = SmallImageSettings(folder);
    GoneWhileRestarting source(PortOf(unit, 0, "ttyR"));
    DepartureView watching;
    bool endedWhileRestarting = false;
    watching.onRestarting = [&](const PortResult& result, int64_t secondsLeft) {
        if (secondsLeft == result.report.restartInSeconds) {
            source.RestartBegins();
        }
        endedWhileRestarting = endedWhileRestarting || !watching.ended.empty();
    };
    watching.onEnded = [&](const PortResult&) { watching.keepGoing = false; };
    PortRunner runner(options, settings, watching);
    std::vector<PortResult> results = runner.Watch(source);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(ResultText(results[0]), "programmed");
    const int64_t restart = results[0].report.restartInSeconds;
    EXPECT_GT(restart, 0);
    EXPECT_LE(restart, IspWatchdogSeconds(kSmallImageBytes, kIspBaud));
    EXPECT_EQ(watching.begun, std::vector<std::string>{"ttyR"});
    EXPECT_EQ(watching.ended, std::vector<std::string>{"ttyR programmed"});
    EXPECT_FALSE(endedWhileRestarting);
    EXPECT_EQ(watching.departures, 0);
    // Told first with the whole wait, then as the seconds went down, never up.
    ASSERT_FALSE(watching.restarting.empty());
    EXPECT_EQ(watching.restarting.front(), restart);
    for (std::size_t i = 1; i < watching.restarting.size(); ++i) {
        EXPECT_LT(watching.restarting[i], watching.restarting[i - 1]);
        EXPECT_GE(watching.restarting[i], 1);
    }
    EXPECT_EQ(runner.Tally().Programmed(), 1);
    EXPECT_TRUE(runner.Tally().AllWell(true));
}

// The watch ends while a unit waits for its restart: it was programmed, and counts so.
TEST_F(PortRunnerTest, AWatchEndedDuringARestartCountsTheUnitProgrammed) {
    sim::Options resident;
    resident.residentBootLoader = true;
    SimulatedInstrument unit(resident);
    ASSERT_TRUE(unit.Start());
    testsupport::ScratchFolder folder;
    RunnerSettings settings = SmallImageSettings(folder);
    GoneWhileRestarting source(PortOf(unit, 0, "ttyR"));
    view.onRestarting = [&](const PortResult&, int64_t) { view.keepGoing = false; };
    PortRunner runner(options, settings, view);
    std::vector<PortResult> results = runner.Watch(source);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(ResultText(results[0]), "programmed");
    EXPECT_EQ(view.restarting.size(), 1u);
    EXPECT_EQ(view.ended, std::vector<std::string>{"ttyR programmed"});
    EXPECT_EQ(runner.Tally().Programmed(), 1);
}

}  // namespace
