// The dialog's run flow with no toolkit: the controller over a scripted run on a real
// worker thread, with a view that records what it is asked to draw and show, answers
// the questions as queued, and plays the user-interface thread's loop itself (the
// timers that the controller started, the worker's wake-ups).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <thread>

#include "app/dialog/DialogController.h"
#include "tests/dialog/ScriptedRun.h"
#include "update/UpdateSequence.h"

using guitest::Gate;
using guitest::ScriptedRun;

namespace {

const std::string kSuccess = "The update was successful.";
const std::string kCancelQuestion = "Are you sure you want to cancel?";
const std::string kPowerCycle =
    "Turn off the unit, wait a few seconds, then turn it back on. The display might remain "
    "blank, and this is okay. Once you have done this, press OK to continue.";
const std::string kPowerCycleAdvice =
    "A unit that a failed update left in its boot loader answers again only after a power "
    "cycle. Turn off the unit, wait a few seconds, then turn it back on (the display might "
    "remain blank, and this is okay), and click Update again.";
const std::string kContact =
    "If you continue to experience problems, please contact your distributor or Zanfer "
    "Instruments for assistance.";

std::string RetryPrompt(const std::string& code) {
    return "The update process failed, but simply retrying will typically resolve the "
           "problem. Would you like to retry? (EC " +
           code + ")";
}

const std::string kRetryWithoutCode =
    "The update process failed, but simply retrying will typically resolve the problem. "
    "Would you like to retry?";

DialogLook Running(const std::string& updateText, bool updateEnabled = true,
                   const std::string& statusLine = {}, int percent = 0) {
    return DialogLook{true, updateText, updateEnabled, statusLine, percent};
}

const DialogLook kIdle{};
const DialogLook kStarted = Running("Cancel...");

// Generous bound for a scripted run to reach what a test waits for.
constexpr auto kRunEnds = std::chrono::seconds(5);

// The dialog as the controller sees it. Boxes return at once; a hook may act while one
// is "open", as a user or a signal would.
class RecordingView final : public DialogView {
public:
    void Draw(const DialogLook& look) override {
        if (looks.empty() || !(looks.back() == look)) {
            looks.push_back(look);
        }
    }
    void ShowMessage(const std::string& text) override { Box(text); }
    void ShowRunMessage(const std::string& text) override {
        runMessages.push_back(text);
        Box(text);
    }
    bool AskYesNo(const std::string& text) override {
        Box(text);
        if (answers.empty()) {
            return false;
        }
        const bool yes = answers.front();
        answers.pop_front();
        return yes;
    }
    void CloseBoxes() override { ++closes; }
    void Quit() override { ++quits; }
    void StartTimer(DialogTimer timer, int intervalMs) override { timers[timer] = intervalMs; }
    void StopTimer(DialogTimer timer) override { timers.erase(timer); }
    void ShowPorts(const std::vector<std::string>& shown, int selectedEntry) override {
        entries = shown;
        selected = selectedEntry;
    }
    int SelectedEntry() const override { return selected; }
    void WakeForWorkerMessage() override { ++wakes; }
    void RunEnded(bool failed) override { ended.push_back(failed); }

    bool TimerRuns(DialogTimer timer) const { return timers.count(timer) != 0; }

    std::vector<DialogLook> looks;   // each change of look
    std::vector<std::string> boxes;  // every box's text, questions included
    std::deque<bool> answers;        // Yes (true) or No for the questions, in order
    std::function<void(const std::string&)> whileBoxOpen;
    std::map<DialogTimer, int> timers;  // the running timers and their intervals
    std::vector<std::string> entries;
    int selected = -1;
    std::atomic<int> wakes{0};
    int closes = 0;
    int quits = 0;
    std::vector<bool> ended;               // each run's end: whether it failed
    std::vector<std::string> runMessages;  // the boxes shown as the run's own messages

private:
    void Box(const std::string& text) {
        boxes.push_back(text);
        if (whileBoxOpen) {
            whileBoxOpen(text);
        }
    }
};

struct Fixture {
    UpdateOptions options;
    RecordingView view;
    std::shared_ptr<ScriptedRun> run = std::make_shared<ScriptedRun>();
    std::vector<platform::PortInfo> present = guitest::PortsNamed({"ttyUSB0", "ttyUSB1"});
    std::unique_ptr<DialogController> controller;
    int handledWakes = 0;

    Fixture() {
        controller = std::make_unique<DialogController>(
            view, options, guitest::ScriptedLaunchers(run), [this] { return present; });
        controller->FillPortList(false, -1);
    }

    // The user-interface thread's loop, until `done` holds or the bound has passed: the
    // worker's messages are shown as their wake-ups come, and the poll timer fires while
    // it runs.
    bool LoopUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + kRunEnds;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            if (view.wakes > handledWakes) {
                ++handledWakes;
                controller->DeliverWorkerMessage();
            }
            if (view.TimerRuns(DialogTimer::Poll)) {
                controller->OnTimer(DialogTimer::Poll);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    // The loop for a while, when what must not happen would happen within it.
    void LoopFor(std::chrono::milliseconds duration) {
        const auto end = std::chrono::steady_clock::now() + duration;
        LoopUntil([end] { return std::chrono::steady_clock::now() > end; });
    }
    bool Idle() const {
        return !controller->Busy() && !view.looks.empty() && view.looks.back() == kIdle;
    }
    bool LoopUntilIdle() {
        return LoopUntil([this] { return Idle(); });
    }
    RunState& State() { return *run->state; }
};

TEST(DialogController, RunToSuccessFollowsTheRunState) {
    Fixture f;
    Gate connected, programming;
    f.run->body = [&](RunState& state, UpdateUi&, int) {
        state.SetStatusText("Connecting to ttyUSB1");
        connected.Wait();
        state.SetStatusText("Connected to ttyUSB1, updating firmware");
        state.progressPercent = 37;
        programming.Wait();
        state.outcome = Outcome::Success();
    };
    f.controller->UpdateClicked(2);
    EXPECT_EQ(f.view.looks.front(), kStarted);
    EXPECT_TRUE(f.controller->Busy());
    EXPECT_FALSE(f.controller->CloseAllowed());
    EXPECT_EQ(f.view.timers.at(DialogTimer::Poll), 250);
    ASSERT_TRUE(
        f.LoopUntil([&] { return f.view.looks.back().statusLine == "Connecting to ttyUSB1"; }));
    EXPECT_EQ(f.view.looks.back().percent, 0);

    connected.Open();
    const DialogLook programmingLook =
        Running("Cancel...", true, "Connected to ttyUSB1, updating firmware: 37% complete", 37);
    ASSERT_TRUE(f.LoopUntil([&] { return f.view.looks.back() == programmingLook; }));

    programming.Open();
    ASSERT_TRUE(f.LoopUntilIdle());
    EXPECT_EQ(f.view.boxes, std::vector<std::string>{kSuccess});
    EXPECT_FALSE(f.view.TimerRuns(DialogTimer::Poll));
    EXPECT_EQ(f.run->selections, std::vector<int>{2});
    EXPECT_EQ(f.run->listings.at(0).at(1).devicePath, "/dev/ttyUSB1");
    EXPECT_TRUE(f.controller->CloseAllowed());
}

struct StatusCase {
    const char* name;
    std::string status;
    int percent;
    std::string line;
    int bar;
};

class StatusLine : public testing::TestWithParam<StatusCase> {};

// The status text comes from the instrument: a "%s" or "%d" in it is shown as it is,
// and the percent lands after it.
TEST_P(StatusLine, IsTheStatusTextAndThePercent) {
    const StatusCase& c = GetParam();
    Fixture f;
    Gate end;
    f.run->body = [&](RunState& state, UpdateUi&, int) {
        state.SetStatusText(c.status);
        state.progressPercent = c.percent;
        end.Wait();
        state.outcome = Outcome::ReportedAs(OutcomeKind::NoInstrument);
    };
    f.controller->UpdateClicked(1);
    EXPECT_TRUE(f.LoopUntil([&] { return f.view.looks.back().statusLine == c.line; }));
    EXPECT_EQ(f.view.looks.back().percent, c.bar);
    end.Open();
    EXPECT_TRUE(f.LoopUntilIdle());
}

INSTANTIATE_TEST_SUITE_P(
    DialogController, StatusLine,
    testing::Values(
        StatusCase{"BeforeAnyProgress", "Connecting to COM5", 0, "Connecting to COM5", 0},
        StatusCase{"Programming", "Connected to COM5, updating firmware", 37,
                   "Connected to COM5, updating firmware: 37% complete", 37},
        StatusCase{"FormatInTheReply", "SN %s %d%% on COM5", 5, "SN %s %d%% on COM5: 5% complete",
                   5},
        StatusCase{"PercentBeyondTheBar", "Connected", 140, "Connected: 140% complete", 100},
        StatusCase{"MessageEndingInAFullStop", "Programming of COM5 failed.", 22,
                   "Programming of COM5 failed: 22% complete", 22},
        StatusCase{"FullStopBeforeAnyProgress", "No answer.", 0, "No answer.", 0},
        StatusCase{"EllipsisStays", "Erasing...", 5, "Erasing...: 5% complete", 5}),
    [](const testing::TestParamInfo<StatusCase>& tested) { return tested.param.name; });

TEST(DialogController, CancelAskedDeclinedThenConfirmed) {
    Fixture f;
    f.run->body = [](RunState& state, UpdateUi&, int) {
        guitest::WaitForCancel(state);
        state.outcome = Outcome::Cancelled().AsReported();
    };
    f.controller->UpdateClicked(0);
    f.view.answers = {false, true};
    f.controller->UpdateClicked(0);
    EXPECT_FALSE(f.State().cancelRequested);
    EXPECT_EQ(f.view.looks.back(), kStarted);

    f.controller->UpdateClicked(0);
    EXPECT_TRUE(f.State().cancelRequested);
    EXPECT_EQ(f.view.looks.back(), Running("Cancelling...", false));
    ASSERT_TRUE(f.LoopUntilIdle());
    // A cancel the sequence has reported needs no further box.
    EXPECT_EQ(f.view.boxes, (std::vector<std::string>{kCancelQuestion, kCancelQuestion}));
    EXPECT_EQ(f.run->selections.size(), 1u);
}

// Yes to a question that outlived its run cancels nothing and leaves the idle look.
TEST(DialogController, CancelConfirmedAfterTheRunEnded) {
    Fixture f;
    Gate end;
    f.run->body = [&](RunState& state, UpdateUi&, int) {
        end.Wait();
        state.outcome = Outcome::Success();
    };
    f.controller->UpdateClicked(2);
    f.view.answers = {true};
    f.view.whileBoxOpen = [&](const std::string& text) {
        if (text == kCancelQuestion) {
            end.Open();
            f.LoopUntil([&] { return f.Idle(); });
            // The question is closed, and the result waits until it is gone.
            EXPECT_EQ(f.view.closes, 1);
            EXPECT_EQ(f.view.boxes, std::vector<std::string>{kCancelQuestion});
        }
    };
    f.controller->UpdateClicked(2);
    EXPECT_FALSE(f.State().cancelRequested);
    EXPECT_EQ(f.view.looks.back(), kIdle);
    EXPECT_EQ(f.view.boxes, (std::vector<std::string>{kCancelQuestion, kSuccess}));
}

struct ResultCase {
    const char* name;
    std::vector<uint32_t> codes;  // each run's outcome: 0, reported, or a code
    std::deque<bool> answers;
    std::vector<std::string> boxes;
};

class ResultAndRetry : public testing::TestWithParam<ResultCase> {};

TEST_P(ResultAndRetry, FollowTheOutcome) {
    const ResultCase& c = GetParam();
    Fixture f;
    f.run->body = [codes = c.codes](RunState& state, UpdateUi&, int runIndex) {
        const uint32_t code = codes.at(static_cast<size_t>(runIndex));
        if (code == kOutcomeOk) {
            state.outcome = Outcome::Success();
        } else if (code == OUTCOME_ALREADY_REPORTED) {
            state.outcome = Outcome::ReportedAs(OutcomeKind::NoInstrument);
        } else if (code == kOutcomeStoppedUnexpectedly) {
            state.outcome = Outcome::StoppedUnexpectedly();
        } else {
            state.outcome = Outcome{.kind = OutcomeKind::NoAnswer, .code = code};
        }
    };
    f.view.answers = c.answers;
    f.controller->UpdateClicked(2);
    ASSERT_TRUE(
        f.LoopUntil([&] { return f.run->selections.size() == c.codes.size() && f.Idle(); }));
    EXPECT_EQ(f.view.boxes, c.boxes);
    // The view hears of each run's end, and whether it failed, before the result's box.
    std::vector<bool> failed;
    for (uint32_t code : c.codes) {
        failed.push_back(code != kOutcomeOk);
    }
    EXPECT_EQ(f.view.ended, failed);
    // Every retry runs on the port chosen for the first run.
    for (int selection : f.run->selections) {
        EXPECT_EQ(selection, 2);
    }
}

INSTANTIATE_TEST_SUITE_P(
    DialogController, ResultAndRetry,
    testing::Values(
        ResultCase{"Success", {kOutcomeOk}, {}, {kSuccess}},
        ResultCase{"ReportedNothingMore", {OUTCOME_ALREADY_REPORTED}, {}, {}},
        ResultCase{"CancelledRetryDeclined", {4102}, {false}, {RetryPrompt("4102"), kContact}},
        ResultCase{"NoSyncRetriedThenSuccess",
                   {4097, kOutcomeOk},
                   {true},
                   {RetryPrompt("4097"), kPowerCycle, kSuccess}},
        ResultCase{"NoSyncRetriedThenNothingAnswers",
                   {4097, OUTCOME_ALREADY_REPORTED},
                   {true},
                   {RetryPrompt("4097"), kPowerCycle, kPowerCycleAdvice}},
        // An exception's stand-in is no code to quote to the factory.
        ResultCase{"ExceptionRetryQuotesNoCode",
                   {kOutcomeStoppedUnexpectedly},
                   {false},
                   {kRetryWithoutCode, kContact}},
        ResultCase{"CodeAbove2To31RetriedThenDeclined",
                   {0x80000005u, 0x1503},
                   {true, false},
                   {RetryPrompt("2147483653"), kPowerCycle, RetryPrompt("5379"), kContact}}),
    [](const testing::TestParamInfo<ResultCase>& tested) { return tested.param.name; });

struct AdviceCase {
    const char* name;
    std::vector<Outcome> before;  // the runs before, each declined a retry if it failed
    bool advised;                 // whether a run that then reaches nothing gets the advice
};

class PowerCycleAdvice : public testing::TestWithParam<AdviceCase> {};

// The user answers No to the retry and presses Update again later: a unit that the failed
// run left in its boot loader does not answer the identification.
TEST_P(PowerCycleAdvice, FollowsAFailedRunWhenNothingAnswers) {
    const AdviceCase& c = GetParam();
    Fixture f;
    std::vector<Outcome> outcomes = c.before;
    outcomes.push_back(Outcome::ReportedAs(OutcomeKind::NoInstrument));
    f.run->body = [outcomes](RunState& state, UpdateUi&, int runIndex) {
        state.outcome = outcomes.at(static_cast<size_t>(runIndex));
    };
    for (size_t i = 0; i < outcomes.size(); ++i) {
        f.controller->UpdateClicked(2);
        ASSERT_TRUE(f.LoopUntil([&] { return f.run->selections.size() == i + 1 && f.Idle(); }));
    }
    const bool advised =
        std::count(f.view.boxes.begin(), f.view.boxes.end(), kPowerCycleAdvice) > 0;
    EXPECT_EQ(advised, c.advised);
    if (c.advised) {
        EXPECT_EQ(f.view.boxes.back(), kPowerCycleAdvice);
    }
}

INSTANTIATE_TEST_SUITE_P(
    DialogController, PowerCycleAdvice,
    testing::Values(
        AdviceCase{"AfterAFailedProgramming", {Outcome::NoAnswer(IspStep::Write)}, true},
        AdviceCase{"AfterAFailureAndAnEmptyPort",
                   {Outcome::NoSync(), Outcome::ReportedAs(OutcomeKind::NoInstrument)},
                   true},
        AdviceCase{"NotOnAFirstRun", {}, false},
        AdviceCase{"NotAfterASuccess", {Outcome::Success()}, false},
        AdviceCase{
            "NotAfterAFailureMendedBySuccess", {Outcome::NoSync(), Outcome::Success()}, false},
        AdviceCase{"NotAfterARefusal", {Outcome::ReportedAs(OutcomeKind::RejectedModel)}, false}),
    [](const testing::TestParamInfo<AdviceCase>& tested) { return tested.param.name; });

struct AutoCase {
    const char* name;
    std::vector<std::string> ports;
    std::vector<std::string> results;
    std::string summary;
};

class AutoMode : public testing::TestWithParam<AutoCase> {};

// The summary whatever the outcome: never a retry prompt.
TEST_P(AutoMode, ShowsTheResultsInOneBox) {
    const AutoCase& c = GetParam();
    Fixture f;
    f.present = guitest::PortsNamed(c.ports);
    f.controller->FillPortList(false, -1);
    f.run->body = [results = c.results](RunState& state, UpdateUi&, int) {
        state.autoMode = true;
        state.results = results;
        state.outcome = Outcome::Cancelled();  // 4102, not reported
    };
    f.controller->UpdateClicked(0);
    ASSERT_TRUE(f.LoopUntilIdle());
    EXPECT_EQ(f.view.boxes, std::vector<std::string>{c.summary});
    EXPECT_EQ(f.run->selections, std::vector<int>{0});
}

INSTANTIATE_TEST_SUITE_P(
    DialogController, AutoMode,
    testing::Values(
        AutoCase{"NoSerialPort", {}, {}, "Auto-update results:\n\nNo serial port was found.\n"},
        AutoCase{"TwoPortsLastFailed",
                 {"ttyUSB0", "ttyUSB1"},
                 {"SN1 on ttyUSB0 successfully upgraded from 3.10 to current version.",
                  "Firmware update for SN2 on ttyUSB1 failed."},
                 "Auto-update results:\n\nSN1 on ttyUSB0 successfully upgraded from 3.10 to "
                 "current version.\nFirmware update for SN2 on ttyUSB1 failed.\n"},
        // Ports were handled: that none of them said anything is no missing port.
        AutoCase{"PortsNothingSaid", {"ttyUSB0"}, {}, "Auto-update results:\n\n"}),
    [](const testing::TestParamInfo<AutoCase>& tested) { return tested.param.name; });

// What the sequence tells of each port as it ends: the results it said for the port
// (auto mode), how it ended and whether its unit restarts by itself.
struct FinishedPort {
    std::string name;
    std::vector<std::string> results;
    Outcome outcome;
    int64_t restartInSeconds = -1;
};

struct FinishedCase {
    const char* name;
    bool autoMode;
    std::vector<FinishedPort> ports;
    std::string box;
};

class PortsFinished : public testing::TestWithParam<FinishedCase> {};

// In auto mode a result that does not name its port gets the port's name before it; a
// unit that restarts by itself is said to, with its port's results or with the success.
TEST_P(PortsFinished, TellTheirPortsAndRestarts) {
    const FinishedCase& c = GetParam();
    Fixture f;
    f.run->body = [&c](RunState& state, UpdateUi& ui, int) {
        state.autoMode = c.autoMode;
        for (const FinishedPort& port : c.ports) {
            PortReport report;
            report.port.name = port.name;
            report.outcome = port.outcome;
            report.restartInSeconds = port.restartInSeconds;
            for (const std::string& result : port.results) {
                state.results.push_back(result);
            }
            ui.PortFinished(report);
            state.outcome = port.outcome;
        }
    };
    f.controller->UpdateClicked(c.autoMode ? 0 : 1);
    ASSERT_TRUE(f.LoopUntilIdle());
    EXPECT_EQ(f.view.boxes, std::vector<std::string>{c.box});
}

const char kNotDetected[] =
    "A 6800 was not detected. Verify that you are proper connected to the instrument, and that "
    "it is one of these instruments. If you continue to have problems, contact the factory.";
const char kNoCommunication[] =
    "Unable to communicate with the instrument. Check your cables and COM port settings and "
    "try again.";

INSTANTIATE_TEST_SUITE_P(
    DialogController, PortsFinished,
    testing::Values(
        FinishedCase{"RestartWithTheSuccess",
                     false,
                     {{"ttyUSB0", {}, Outcome::Success(), 9}},
                     kSuccess + "\n\nThe unit restarts by itself in about 9 s."},
        FinishedCase{
            "NoRestartNothingMore", false, {{"ttyUSB0", {}, Outcome::Success(), -1}}, kSuccess},
        FinishedCase{"AutoModeNamesThePorts",
                     true,
                     {{"ttyUSB0", {kNotDetected}, Outcome::ReportedAs(OutcomeKind::RejectedModel)},
                      {"ttyUSB1",
                       {"No instrument found on ttyUSB1.", kNoCommunication},
                       Outcome::ReportedAs(OutcomeKind::NoInstrument)}},
                     "Auto-update results:\n\nttyUSB0: " + std::string(kNotDetected) +
                         "\nNo instrument found on ttyUSB1.\nttyUSB1: " + kNoCommunication + "\n"},
        FinishedCase{
            "AutoModeRestartAfterItsPortsResults",
            true,
            {{"ttyUSB0",
              {"SN1 on ttyUSB0 successfully upgraded from 3.10 to current version."},
              Outcome::Success(),
              12},
             {"ttyUSB1", {kNoCommunication}, Outcome::ReportedAs(OutcomeKind::NoInstrument)}},
            "Auto-update results:\n\nSN1 on ttyUSB0 successfully upgraded from 3.10 to "
            "current version.\nttyUSB0: The unit restarts by itself in about 12 s.\n"
            "ttyUSB1: " +
                std::string(kNoCommunication) + "\n"}),
    [](const testing::TestParamInfo<FinishedCase>& tested) { return tested.param.name; });

// The worker waits until its box is closed; the poll goes on while it is open.
TEST(DialogController, WorkerMessagesWaitForTheirBox) {
    Fixture f;
    std::atomic<int> returned{0};
    f.run->body = [&](RunState& state, UpdateUi& ui, int) {
        ui.ShowMessage("Instrument on ttyUSB1 found.");
        ++returned;
        state.SetStatusText("after the first message");
        ui.ShowMessage("Second message.");
        ++returned;
        state.outcome = Outcome::ReportedAs(OutcomeKind::NoInstrument);
    };
    int returnedWhileOpen = -1;
    f.view.whileBoxOpen = [&](const std::string& text) {
        if (text == "Instrument on ttyUSB1 found.") {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            returnedWhileOpen = returned;
        }
    };
    f.controller->UpdateClicked(2);
    ASSERT_TRUE(f.LoopUntilIdle());
    EXPECT_EQ(returnedWhileOpen, 0);
    EXPECT_EQ(returned, 2);
    EXPECT_EQ(f.view.boxes,
              (std::vector<std::string>{"Instrument on ttyUSB1 found.", "Second message."}));
    EXPECT_EQ(f.view.runMessages, f.view.boxes);
    // A wake that comes again finds nothing to show.
    f.controller->DeliverWorkerMessage();
    EXPECT_EQ(f.view.boxes.size(), 2u);
}

// The Update button offers the cancel while a message of the run is open; the run,
// waiting for that box, finds the cancel once it has been closed.
TEST(DialogController, CancelConfirmedWhileAMessageOfTheRunIsOpen) {
    Fixture f;
    bool cancelSeen = false;
    f.run->body = [&](RunState& state, UpdateUi& ui, int) {
        ui.ShowMessage("Instrument on ttyUSB1 found.");
        cancelSeen = state.cancelRequested;
        state.outcome = Outcome::Cancelled().AsReported();
    };
    f.view.answers = {true};
    f.view.whileBoxOpen = [&](const std::string& text) {
        if (text == "Instrument on ttyUSB1 found.") {
            f.controller->UpdateClicked(2);
        }
    };
    f.controller->UpdateClicked(2);
    ASSERT_TRUE(f.LoopUntilIdle());
    EXPECT_TRUE(cancelSeen);
    EXPECT_EQ(f.view.boxes,
              (std::vector<std::string>{"Instrument on ttyUSB1 found.", kCancelQuestion}));
}

TEST(DialogController, WorkerThatCannotStart) {
    Fixture f;
    f.run->refuseStart = true;
    f.controller->UpdateClicked(2);
    EXPECT_EQ(f.view.looks, (std::vector<DialogLook>{kStarted, kIdle}));
    ASSERT_EQ(f.view.boxes.size(), 1u);
    EXPECT_EQ(f.view.boxes[0].rfind("The update could not be started", 0), 0u);
    EXPECT_FALSE(f.controller->Busy());
    EXPECT_FALSE(f.view.TimerRuns(DialogTimer::Poll));
}

TEST(DialogController, QuitWhileIdleEndsAtOnce) {
    Fixture f;
    f.controller->RequestQuit();
    f.controller->RequestQuit();
    EXPECT_EQ(f.view.closes, 1);
    EXPECT_EQ(f.view.quits, 1);
    EXPECT_TRUE(f.run->selections.empty());
}

// The run is cancelled like a confirmed cancel; a message the worker waits with is let
// go unshown, later ones are not shown, nor the result, and the dialog quits only when
// the run has ended.
TEST(DialogController, QuitDuringARunCancelsItAndWaitsForTheWorker) {
    Fixture f;
    Gate finish;
    std::atomic<bool> messageReturned{false};
    f.run->body = [&](RunState& state, UpdateUi& ui, int) {
        ui.ShowMessage("Instrument on ttyUSB1 found.");
        messageReturned = true;
        guitest::WaitForCancel(state);
        ui.ShowMessage("Firmware update for SN1 on ttyUSB1 failed.");
        finish.Wait();
        state.outcome = Outcome::Cancelled();  // 4102: would offer a retry
    };
    f.controller->UpdateClicked(2);
    // The worker's message waits for the user-interface thread, which does not come.
    const auto deadline = std::chrono::steady_clock::now() + kRunEnds;
    while (f.view.wakes == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(f.view.wakes, 1);
    f.handledWakes = 1;
    f.controller->RequestQuit();
    EXPECT_TRUE(f.State().cancelRequested);
    EXPECT_EQ(f.view.looks.back().updateText, "Cancelling...");
    ASSERT_TRUE(f.LoopUntil([&] { return messageReturned.load(); }));
    f.LoopFor(std::chrono::milliseconds(2 * DialogController::kPollIntervalMs));
    EXPECT_EQ(f.view.quits, 0);  // the worker is still at work

    finish.Open();
    ASSERT_TRUE(f.LoopUntil([&] { return f.view.quits == 1; }));
    EXPECT_EQ(f.view.looks.back(), kIdle);
    EXPECT_TRUE(f.view.boxes.empty());
    EXPECT_EQ(f.run->selections.size(), 1u);
}

// A quit that closes the retry prompt neither shows the contact message nor retries,
// whatever the closed box answered.
TEST(DialogController, QuitWhileTheRetryPromptIsOpen) {
    Fixture f;
    f.run->body = [](RunState& state, UpdateUi&, int) { state.outcome = Outcome::NoSync(); };
    f.view.answers = {true};
    f.view.whileBoxOpen = [&](const std::string& text) {
        if (text == RetryPrompt("4097")) {
            f.controller->RequestQuit();
        }
    };
    f.controller->UpdateClicked(2);
    ASSERT_TRUE(f.LoopUntil([&] { return f.view.quits == 1; }));
    EXPECT_EQ(f.view.boxes, std::vector<std::string>{RetryPrompt("4097")});
    EXPECT_EQ(f.run->selections.size(), 1u);
    EXPECT_TRUE(f.Idle());
}

// Device changes while idle restart the 1500 ms wait; when it ends the list is read
// again and a port that has come is chosen.
TEST(DialogController, DeviceChangeWhileIdleRefreshesTheListAfterItSettles) {
    Fixture f;
    EXPECT_EQ(f.view.entries, (std::vector<std::string>{"<Auto>", "ttyUSB0", "ttyUSB1"}));
    EXPECT_EQ(f.view.selected, 0);
    f.controller->DeviceChanged();
    EXPECT_EQ(f.view.timers.at(DialogTimer::Refresh), 1500);
    f.present = guitest::PortsNamed({"ttyUSB0", "ttyUSB1", "ttyUSB2"});
    f.controller->DeviceChanged();
    f.controller->OnTimer(DialogTimer::Refresh);
    EXPECT_FALSE(f.view.TimerRuns(DialogTimer::Refresh));
    EXPECT_EQ(f.view.entries.back(), "ttyUSB2");
    EXPECT_EQ(f.view.selected, 3);
}

// A device change during a run neither refreshes the list nor schedules a refresh; a
// refresh pending when the run starts is dropped.
TEST(DialogController, DeviceChangeDuringARunIsIgnored) {
    Fixture f;
    Gate end;
    f.run->body = [&](RunState& state, UpdateUi&, int) {
        end.Wait();
        state.outcome = Outcome::Success();
    };
    f.controller->DeviceChanged();
    f.controller->UpdateClicked(1);
    EXPECT_FALSE(f.view.TimerRuns(DialogTimer::Refresh));
    f.controller->DeviceChanged();
    EXPECT_FALSE(f.view.TimerRuns(DialogTimer::Refresh));
    end.Open();
    ASSERT_TRUE(f.LoopUntilIdle());
    ASSERT_TRUE(f.LoopUntil([&] { return f.controller->AcceptsDeviceChange(); }));
    f.controller->DeviceChanged();
    EXPECT_TRUE(f.view.TimerRuns(DialogTimer::Refresh));
}

}  // namespace
