// The update sequence against simulated instruments on pseudo-terminals, through the
// sequence's own interface: the messages in order, the status texts, the outcome, what
// the instrument saw, and the temporary image file.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/Instrument.h"
#include "platform/SerialDevice.h"
#include "tests/isp/IntelHexWriter.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/SimFixture.h"
#include "update/BuiltInFirmware.h"
#include "update/RunState.h"
#include "update/UpdateOptions.h"
#include "update/UpdateSequence.h"
#include "update/UpdateUi.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ScratchFolder;

// The tests compare these texts whole, with ==, so a change to a single character of the
// sequence's wording has to be made here as well.
const std::string kPortInUse =
    "Unable to open the COM port for communications. This can be caused by another "
    "application using the COM port. Close any programs that might be using the port and "
    "try again.";
const std::string kOtherFamily =
    "An Zanfer Instruments controller was detected on this port, but is not supported by "
    "this update program. Please visit the Zanfer Instruments web site and download the "
    "update program specifically for your instrument.";
const std::string kNotDetected =
    "A 6800 was not detected. Verify that you are proper connected to the instrument, and "
    "that it is one of these instruments. If you continue to have problems, contact the "
    "factory.";
const std::string kUnsupportedFirmware =
    "Your instrument does not support this firmware. Please visit the Zanfer Instruments web "
    "site and download the update program specifically for your instrument.";
// Expected when the unit's own replies contradict each other. It must not be mixed up with
// kOtherFamily, which judges the unit's model.
const std::string kSlowOrInconsistent =
    "The instrument answers too slowly or inconsistently: its replies came late, or its "
    "identification did not agree with the serial number, model and version it reported, "
    "even when asked again with more time. It was not judged and nothing was changed on it. "
    "Check the connection (a network serial server or a busy instrument can delay the "
    "replies) and try again.";
// For a port where nothing answers this is the second of two messages, after the one that names
// the port.
const std::string kNoCommunication =
    "Unable to communicate with the instrument. Check your cables and COM port settings and "
    "try again.";

// The expected messages are built from this serial number, so tests that leave the identity at its
// default depend on the simulator's default staying the same.
constexpr const char* kSerial = "SN68001234";  // the simulator's default identity
constexpr const char* kOldVersion = "3.16.2";

// Stands in for the dialog: records what the sequence shows and says, and lets a test
// act at a chosen status line. Snapshots the image folder at every status change.
class RecordingUi : public UpdateUi {
public:
    // The folder must exist for as long as status changes arrive, because listing a missing folder
    // throws from inside StatusChanged.
    explicit RecordingUi(std::string imageFolder) : m_imageFolder(std::move(imageFolder)) {}

    // The text is recorded first, then the hook is taken under the lock and called after the lock
    // is released. The hook may therefore throw or call back into the recorder without blocking on
    // the mutex, and the message that set it off is already in the list.
    void ShowMessage(const std::string& text) override {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            shown.push_back(text);
            hook = std::move(onMessage);
        }
        // Running once matters to the exception test: its hook throws at the first message, and
        // the message that follows must still be recorded without throwing again.
        if (hook) {
            hook();  // once
        }
    }
    // Kept apart from the shown messages because the two lists differ in auto mode, where nothing
    // is shown but each message is still reported.
    void MessageReported(const std::string& text) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        reported.push_back(text);
    }
    void PortFinished(const PortReport& report) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Storing the number of messages so far lets a test prove the order of calls. A port
        // finished before its own message arrived would carry a count that is one too low.
        finished.push_back({report.port.name, report.outcome, reported.size()});
    }
    // Runs on the sequence's thread, and the sequence does not go on until it returns. A change
    // made by onStatus is therefore in place before the step that the status line announces.
    void StatusChanged(const std::string& text) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        statuses.push_back(text);
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(m_imageFolder)) {
            ++files;
        }
        // Pushed together with the text under one lock, so index i here belongs to statuses[i].
        // Tests rely on that pairing to say which status line saw a file.
        imageFilesAtStatus.push_back(files);
        if (onStatus) {
            // Called with m_mutex held, and the mutex is not recursive. A hook that calls
            // Statuses() or another method of this recorder that locks would deadlock.
            onStatus(text);
        }
    }

    // Guards the lists while the worker thread writes them. Tests also read the lists directly,
    // which is sound only once the worker has been joined.
    std::mutex m_mutex;
    std::vector<std::string> shown;
    std::vector<std::string> reported;
    std::vector<std::string> statuses;
    std::vector<std::size_t> imageFilesAtStatus;
    struct Finished {
        std::string port;
        Outcome outcome;
        std::size_t messagesBefore;  // messages reported when the port was finished
    };
    std::vector<Finished> finished;
    std::function<void(const std::string&)> onStatus;
    std::function<void()> onMessage;

private:
    std::string m_imageFolder;
};

// Gives the simulator's defaults when no change is passed. An empty function is skipped rather
// than called, so a table row can write {} for an ordinary unit.
sim::Options Unit(std::function<void(sim::Options&)> change = {}) {
    sim::Options options;
    if (change) {
        change(options);
    }
    return options;
}

// Holds one sequence together with the state, options and recorder it works on, plus the simulated
// units and the port list that names them. A test adds units, adjusts the options, calls Run with
// a port number and then reads the state, the recorder and the reports. Units and ports pile up
// within a test, so a second AddUnit becomes port 2 and the first stays listed.
class UpdateSequenceTest : public ::testing::Test {
protected:
    UpdateSequenceTest() : ui(images.Path()), sequence(state, options, ui) {
        // Points the sequence at the same folder that the recorder counts. Without this the file
        // counts and the check for leftovers in Run would look at a folder the sequence never
        // uses.
        sequence.SetTempFolder(images.Path());
    }

    // Starts a simulated instrument and lists it as the next port, named "simN".
    testsupport::SimulatedInstrument& AddUnit(sim::Options unitOptions) {
        // Each unit is held by pointer so that the reference returned here stays valid when a
        // later call makes the vector grow.
        sims.push_back(std::make_unique<testsupport::SimulatedInstrument>(unitOptions));
        testsupport::SimulatedInstrument& unit = *sims.back();
        // A fatal assertion needs a function that returns void, so a unit that fails to start is
        // noted here and the test carries on.
        EXPECT_TRUE(unit.Start()) << unit.Error();
        platform::PortInfo port;
        // Numbers start at 1 because 0 means auto mode when passed to Run. With two ports already
        // listed the next is number 3, named "sim3".
        port.number = static_cast<int>(ports.size()) + 1;
        port.name = "sim" + std::to_string(port.number);
        port.devicePath = unit.DevicePath();
        ports.push_back(port);
        return unit;
    }

    // Runs as the dialog does: busy set, cancel cleared, the worker on its own thread.
    Outcome Run(int selectedNumber) {
        // A selected number of 0 handles the whole list in auto mode. Other numbers pick the one
        // port that carries that number.
        sequence.SetPorts(ports, selectedNumber);
        state.busy = true;
        std::thread worker(UpdateSequence::UpdateWorker, &sequence);
        // After the join nothing else writes the state or the recorder's lists, so the checks
        // below and those in the tests read settled values.
        worker.join();
        // The worker has to clear both flags itself, however the run ended, since nothing in this
        // function resets them.
        EXPECT_FALSE(state.busy);
        EXPECT_FALSE(state.workerRunning);
        // Checked after each run made through here, refused, failed and cancelled ones included,
        // so no exit path of the sequence may skip deleting its image.
        EXPECT_TRUE(images.Empty()) << "the image file outlived the run";
        return state.outcome;
    }

    std::vector<std::string> Statuses() {
        std::lock_guard<std::mutex> lock(ui.m_mutex);
        return ui.statuses;
    }

    // What a unit reports after the run, read as the sequence reads it.
    static std::pair<std::string, std::string> VersionAndBuild(
        testsupport::SimulatedInstrument& unit) {
        // A unit that was just programmed needs time to come back up in its firmware, and until
        // then it cannot be identified.
        EXPECT_TRUE(unit.WaitForMode(sim::Mode::Firmware, 10000));
        CInstrument instrument;
        EXPECT_TRUE(instrument.OpenDevice(unit.DevicePath(), 38400, true));
        return {instrument.m_strVersion, instrument.m_strBuild};
    }

    ScratchFolder images;
    RunState state;
    UpdateOptions options;
    RecordingUi ui;
    UpdateSequence sequence;
    std::vector<std::unique_ptr<testsupport::SimulatedInstrument>> sims;
    std::vector<platform::PortInfo> ports;
};

bool Saw(const testsupport::SimulatedInstrument& unit, const std::string& command) {
    // A null result means the unit never received the command. Tests use this to show that a step
    // was not taken, which messages alone cannot prove.
    return unit.Record().FindCommand(command) != nullptr;
}

// The full path through the sequence: the boot-loader check finds nothing to program, the unit is
// identified as build 600, that is below 614, and so it is switched over and programmed.
TEST_F(UpdateSequenceTest, OldBuildIsIdentifiedSwitchedOverAndUpgraded) {
    auto& unit = AddUnit(Unit());
    EXPECT_EQ(Run(1).code, 0u);
    const std::string done =
        std::string(kSerial) + " on sim1 successfully upgraded from 3.16.2 to current version.";
    EXPECT_EQ(ui.shown, (std::vector<std::string>{done}));
    EXPECT_EQ(state.results, ui.shown);
    // The first entry is the run clearing the status line. The "update via bootloader" line
    // appears only when the boot-loader check is not bypassed, and the final message also becomes
    // the last status.
    EXPECT_EQ(Statuses(), (std::vector<std::string>{"", "Connecting to sim1",
                                                    "Connecting to sim1, update via bootloader",
                                                    "Connected to sim1, doing discovery",
                                                    "Connected to sim1, updating firmware", done}));
    EXPECT_EQ(state.StatusText(), done);
    EXPECT_EQ(state.progressPercent, 100);
    EXPECT_FALSE(state.autoMode);
    EXPECT_TRUE(Saw(unit, "FLASHTYPE?"));
    EXPECT_TRUE(Saw(unit, "FLASHSTARTUPDATE"));
    // Asks the unit itself over a new connection, so the result does not rest on what the sequence
    // claims to have done.
    EXPECT_EQ(VersionAndBuild(unit), std::make_pair(FirmwareVersionText(), std::string("B614")));

    ASSERT_EQ(sequence.Reports().size(), 1u);
    const PortReport& report = sequence.Reports()[0];
    EXPECT_EQ(report.port.name, "sim1");
    EXPECT_EQ(report.serialNumber, kSerial);
    EXPECT_EQ(report.model, "6800");
    EXPECT_EQ(report.versionBefore, kOldVersion);
    EXPECT_EQ(report.buildBefore, "B600");
    EXPECT_EQ(report.outcome, Outcome::Success());
    EXPECT_EQ(report.messages, ui.shown);
    EXPECT_EQ(ui.reported, ui.shown);
    EXPECT_TRUE(report.programmed);
    // Every status line with a file in hand has exactly one: the port's own image.
    for (std::size_t files : ui.imageFilesAtStatus) {
        EXPECT_LE(files, 1u);
    }
    // Entry 1 is "Connecting to sim1", so the image is already extracted before the first exchange
    // with the unit.
    EXPECT_EQ(ui.imageFilesAtStatus.at(1), 1u);
}

TEST_F(UpdateSequenceTest, BlankUnitIsProgrammedByTheBootLoaderCheckAlone) {
    auto& unit = AddUnit(Unit([](sim::Options& o) { o.blankFlash = true; }));
    EXPECT_EQ(Run(1).code, 0u);
    // The text names the port and no serial number, because a unit with blank flash has not been
    // identified by this point.
    EXPECT_EQ(ui.shown, (std::vector<std::string>{
                            "Instrument on sim1 successfully loaded current version through "
                            "bootloader."}));
    // The boot-loader check finishes the port, so the identification that would normally follow
    // must not start.
    EXPECT_FALSE(Saw(unit, "*IDN?"));
    EXPECT_TRUE(sequence.Reports().at(0).programmed);
    EXPECT_EQ(VersionAndBuild(unit), std::make_pair(FirmwareVersionText(), std::string("B614")));
}

// Expected when the unit's build equals the image's, here 614 against 614. A higher build, such as
// 615, gives kNewer instead.
const std::string kLatest =
    std::string(kSerial) + " on sim1 already running latest firmware of firmware.";
const std::string kNewer = std::string(kSerial) + " on sim1 is running a new verison of firmware.";

// One kind of unit the sequence must refuse: the change that makes it so, the messages expected in
// order and the outcome kind. The message list must not be empty, since the test takes its last
// entry as the final status text.
struct RefusalCase {
    const char* name;
    std::function<void(sim::Options&)> unit;
    std::vector<std::string> messages;
    OutcomeKind kind;
};

// Every refusal ends the port with OUTCOME_ALREADY_REPORTED, a kind that says why, and
// without a switch-over.
class RefusalTest : public UpdateSequenceTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, ReportsAndLeavesTheUnitAlone) {
    auto& unit = AddUnit(Unit(GetParam().unit));
    EXPECT_EQ(Run(1).code, OUTCOME_ALREADY_REPORTED);
    EXPECT_EQ(ui.shown, GetParam().messages);
    EXPECT_EQ(state.results, GetParam().messages);
    // Each message also goes to the status line, so the last one is what remains there after the
    // run.
    EXPECT_EQ(state.StatusText(), GetParam().messages.back());
    const PortReport& report = sequence.Reports().at(0);
    EXPECT_FALSE(report.programmed);
    EXPECT_EQ(report.outcome.kind, GetParam().kind);
    EXPECT_TRUE(report.outcome.IsReported());
    auto statuses = Statuses();
    // Guards the index below. With the boot-loader check on, entries 0 to 2 are the cleared line
    // and the two "Connecting" lines, so entry 3 shows that the refusal came only after discovery
    // had begun.
    ASSERT_GE(statuses.size(), 4u);
    EXPECT_EQ(statuses[3], "Connected to sim1, doing discovery");
    EXPECT_FALSE(Saw(unit, "FLASHSTARTUPDATE"));
    EXPECT_FALSE(Saw(unit, "FLASHSHOWDISPLAY"));
}

// The model rows fall into two groups: 7100 and 7400-2 get the other-family text, while 6500 and
// the three-character 680 count as not detected. The flash-type rows show that one trailing space,
// a different last digit or an empty reply is each enough for a refusal.
INSTANTIATE_TEST_SUITE_P(
    Rows, RefusalTest,
    ::testing::Values(RefusalCase{"Build614",
                                  [](sim::Options& o) { o.faults.reportBuild = 614; },
                                  {kLatest},
                                  OutcomeKind::AlreadyCurrent},
                      RefusalCase{"Build615",
                                  [](sim::Options& o) { o.faults.reportBuild = 615; },
                                  {kNewer},
                                  OutcomeKind::NewerBuild},
                      RefusalCase{"Family7100",
                                  [](sim::Options& o) { o.identity.model = "7100"; },
                                  {kOtherFamily},
                                  OutcomeKind::RejectedModel},
                      RefusalCase{"Family7400",
                                  [](sim::Options& o) { o.identity.model = "7400-2"; },
                                  {kOtherFamily},
                                  OutcomeKind::RejectedModel},
                      RefusalCase{"Model6500",
                                  [](sim::Options& o) { o.identity.model = "6500"; },
                                  {kNotDetected},
                                  OutcomeKind::RejectedModel},
                      RefusalCase{"Model680",
                                  [](sim::Options& o) { o.identity.model = "680"; },
                                  {kNotDetected},
                                  OutcomeKind::RejectedModel},
                      // only the first four characters count: 6800X passes the model test and is
                      // stopped here by the build test instead
                      RefusalCase{"Model6800X",
                                  [](sim::Options& o) {
                                      o.identity.model = "6800X";
                                      // With the default build of 600 this unit would pass the
                                      // build test too and be programmed, so the row needs 614 to
                                      // end in a refusal.
                                      o.faults.reportBuild = 614;
                                  },
                                  {kLatest},
                                  OutcomeKind::AlreadyCurrent},
                      RefusalCase{"FlashTypeTrailingSpace",
                                  [](sim::Options& o) { o.identity.flashType = "1,0,0,0 "; },
                                  {kUnsupportedFirmware},
                                  OutcomeKind::RejectedFlashType},
                      RefusalCase{"FlashType1001",
                                  [](sim::Options& o) { o.identity.flashType = "1,0,0,1"; },
                                  {kUnsupportedFirmware},
                                  OutcomeKind::RejectedFlashType},
                      RefusalCase{"FlashTypeEmpty",
                                  [](sim::Options& o) { o.identity.flashType = ""; },
                                  {kUnsupportedFirmware},
                                  OutcomeKind::RejectedFlashType},
                      // Never "another model": the texts that would say so are not trusted.
                      RefusalCase{"IdentificationNamesAnotherModel",
                                  [](sim::Options& o) {
                                      // Only the identification text says 7100, while the model
                                      // reply keeps its default. The two disagree, so the sequence
                                      // reports inconsistency instead of judging the model.
                                      o.faults.identifyReply = "Zanfer Instruments,7100,SN1,1.0";
                                  },
                                  {kSlowOrInconsistent},
                                  OutcomeKind::SlowOrInconsistent},
                      RefusalCase{"SilentPort",
                                  [](sim::Options& o) { o.faults.silent = true; },
                                  {"No instrument found on sim1.", kNoCommunication},
                                  OutcomeKind::NoInstrument}),
    [](const auto& row) { return std::string(row.param.name); });

struct BuildReplyCase {
    const char* name;
    const char* reply;
    bool programs;
};

// The reply to "BUILD?" is read from its second character on, as atoi reads it.
class BuildReplyTest : public UpdateSequenceTest,
                       public ::testing::WithParamInterface<BuildReplyCase> {};

// "B614" reads as 614, which is not below the image's 614, so the unit is left alone. "B0613"
// reads as 613 and is programmed. "614" loses its first digit and reads as 14, and an empty reply
// reads as 0, so both of those are programmed as well.
TEST_P(BuildReplyTest, DecidesWhetherTheUnitIsProgrammed) {
    auto& unit = AddUnit(Unit([](sim::Options& o) { o.faults.buildReply = GetParam().reply; }));
    options.bypassBootloaderCheck = true;
    const std::string upgraded =
        std::string(kSerial) + " on sim1 successfully upgraded from 3.16.2 to current version.";
    EXPECT_EQ(Run(1).code, GetParam().programs ? 0u : OUTCOME_ALREADY_REPORTED);
    EXPECT_EQ(ui.shown, (std::vector<std::string>{GetParam().programs ? upgraded : kLatest}));
    EXPECT_EQ(Saw(unit, "FLASHSTARTUPDATE"), GetParam().programs);
    // The report keeps the reply exactly as received, so "614" and the empty reply appear there
    // unchanged even though the build test read them as 14 and 0.
    EXPECT_EQ(sequence.Reports().at(0).buildBefore, GetParam().reply);
}

INSTANTIATE_TEST_SUITE_P(Replies, BuildReplyTest,
                         ::testing::Values(BuildReplyCase{"B614", "B614", false},
                                           BuildReplyCase{"B0613", "B0613", true},
                                           BuildReplyCase{"Bare614", "614", true},
                                           BuildReplyCase{"Empty", "", true}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(UpdateSequenceTest, SilentPortSaysSoOnTheStatusLineBeforeTheMessages) {
    AddUnit(Unit([](sim::Options& o) { o.faults.silent = true; }));
    options.bypassBootloaderCheck = true;
    EXPECT_EQ(Run(1).code, OUTCOME_ALREADY_REPORTED);
    // With the check bypassed the list goes from "Connecting" straight to discovery. The "no
    // instrument found" status comes before both messages, and each message then replaces it on
    // the status line in turn.
    EXPECT_EQ(Statuses(), (std::vector<std::string>{
                              "", "Connecting to sim1", "Connected to sim1, doing discovery",
                              "Connected to sim1, no instrument found",
                              "No instrument found on sim1.", kNoCommunication}));
}

// The same unit without force is refused as running a newer build, as the Build615 row shows. The
// message still says 3.16.2 because only the reported build was changed, not the version.
TEST_F(UpdateSequenceTest, ForceProgramsAUnitThatRunsANewerBuild) {
    auto& unit = AddUnit(Unit([](sim::Options& o) { o.faults.reportBuild = 615; }));
    options.forceUpdate = true;
    options.bypassBootloaderCheck = true;
    EXPECT_EQ(Run(1).code, 0u);
    EXPECT_EQ(ui.shown, (std::vector<std::string>{
                            std::string(kSerial) +
                            " on sim1 successfully upgraded from 3.16.2 to current version."}));
    EXPECT_TRUE(Saw(unit, "FLASHSTARTUPDATE"));
    // the bypass skips the first programming call: no probe before the identification
    EXPECT_EQ(unit.Record().Commands().at(0), "TERMINAL OFF");
}

// The dialog's hidden button may turn force on while the unit is being identified: the
// build test of that same port follows it.
TEST_F(UpdateSequenceTest, ForceTurnedOnDuringTheDiscoveryCountsForThatPort) {
    auto& unit = AddUnit(Unit([](sim::Options& o) { o.faults.reportBuild = 615; }));
    options.bypassBootloaderCheck = true;
    // The hook runs inside StatusChanged, before discovery goes on. The unit is programmed only if
    // the sequence reads the force option when it reaches the build test, so taking a copy of the
    // options at the start of a run would break this.
    ui.onStatus = [this](const std::string& text) {
        if (text == "Connected to sim1, doing discovery") {
            options.forceUpdate = true;
        }
    };
    EXPECT_EQ(Run(1).code, 0u);
    EXPECT_TRUE(Saw(unit, "FLASHSTARTUPDATE"));
}

TEST_F(UpdateSequenceTest, PortHeldByAnotherProgram) {
    AddUnit(Unit());
    // Stays open until the test ends, so both runs meet a port that is already held.
    platform::SerialDevice holder;
    ASSERT_TRUE(holder.Open(ports[0].devicePath));

    // This run fails at the boot-loader check's open. The status list therefore ends at "update
    // via bootloader" and the port-in-use text, and discovery is never announced.
    Outcome held = Run(1);
    EXPECT_EQ(held.code, OUTCOME_ALREADY_REPORTED);
    EXPECT_EQ(held.kind, OutcomeKind::PortBusy);
    EXPECT_EQ(held.systemError, std::errc::device_or_resource_busy);
    EXPECT_EQ(ui.shown, (std::vector<std::string>{kPortInUse}));
    EXPECT_EQ(Statuses(),
              (std::vector<std::string>{"", "Connecting to sim1",
                                        "Connecting to sim1, update via bootloader", kPortInUse}));

    // The link's open tells the same: a port another program holds, with its error.
    ui.shown.clear();
    // Without the check the first open is the one made for identification. It adds a message
    // naming the port before the shared text, while the outcome kind and system error stay the
    // same.
    options.bypassBootloaderCheck = true;
    Outcome linkHeld = Run(1);
    EXPECT_EQ(linkHeld.code, OUTCOME_ALREADY_REPORTED);
    EXPECT_EQ(linkHeld.kind, OutcomeKind::PortBusy);
    EXPECT_EQ(linkHeld.systemError, std::errc::device_or_resource_busy);
    EXPECT_EQ(ui.shown, (std::vector<std::string>{"Unable to open sim1.", kPortInUse}));
    EXPECT_EQ(state.results, ui.shown);  // a new run starts a new list
}

TEST_F(UpdateSequenceTest, CancelBeforeThePortIsOpenedTouchesNothing) {
    for (bool bypass : {false, true}) {
        SCOPED_TRACE(bypass ? "bootloader check bypassed" : "with bootloader check");
        ui.shown.clear();
        auto& unit = AddUnit(Unit());
        options.bypassBootloaderCheck = bypass;
        // Each pass adds a fresh unit, so the last number always selects the new one: port 1 in
        // the first pass and port 2 in the second.
        sequence.SetPorts(ports, static_cast<int>(ports.size()));
        state.cancelRequested = true;
        state.busy = true;
        // Called directly on the test's thread, so the outcome comes back as the return value
        // instead of through the state.
        Outcome outcome = sequence.RunUpdate();
        EXPECT_EQ(outcome.code, OUTCOME_ALREADY_REPORTED);
        EXPECT_EQ(outcome.kind, OutcomeKind::Cancelled);
        EXPECT_EQ(ui.shown, (std::vector<std::string>{"Cancelled."}));
        // An empty command list shows that the cancel flag is looked at before anything is sent,
        // on both paths through the sequence.
        EXPECT_TRUE(unit.Commands().empty());
        EXPECT_TRUE(images.Empty());
    }
}

// Raises the cancel flag once the programmer has sent this much of the image.
void CancelAtProgress(RunState& state, std::atomic<bool>& stop, int percent) {
    // Polls until the progress is reached or the test says the run is over. Without the stop flag,
    // a run that ended below the percentage would leave this loop spinning and the join would
    // never return.
    while (!stop && state.progressPercent < percent) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    state.cancelRequested = true;
}

TEST_F(UpdateSequenceTest, CancelWhileProgrammingFailsThePortWith4102) {
    auto& unit = AddUnit(Unit());
    options.bypassBootloaderCheck = true;
    std::atomic<bool> stop{false};
    std::thread canceller(CancelAtProgress, std::ref(state), std::ref(stop), 10);
    Outcome outcome = Run(1);
    // Must be set before the join, for the case where the run ended before reaching 10 percent.
    stop = true;
    canceller.join();
    EXPECT_EQ(outcome.code, 4102u);
    EXPECT_EQ(outcome.kind, OutcomeKind::Cancelled);
    // The failure text can name the serial number because the unit was identified before
    // programming began. This differs from a cancel before the port is opened, which only says
    // "Cancelled."
    EXPECT_EQ(ui.shown, (std::vector<std::string>{std::string("Firmware update for ") + kSerial +
                                                  " on sim1 failed."}));
    // Progress short of 100 shows that the programmer stopped partway and did not finish the image
    // before noticing the flag.
    EXPECT_LT(state.progressPercent, 100);
    EXPECT_TRUE(Saw(unit, "FLASHSTARTUPDATE"));
}

TEST_F(UpdateSequenceTest, CancelWhileTheBootLoaderCheckProgramsEndsSilentlyWith4102) {
    AddUnit(Unit([](sim::Options& o) { o.blankFlash = true; }));
    std::atomic<bool> stop{false};
    std::thread canceller(CancelAtProgress, std::ref(state), std::ref(stop), 10);
    Outcome outcome = Run(1);
    stop = true;
    canceller.join();
    EXPECT_EQ(outcome.code, 4102u);
    EXPECT_EQ(outcome.kind, OutcomeKind::Cancelled);
    // Here the outcome alone carries the result: the code is the same 4102 as in the final
    // programming, but the sequence adds no failure message for a cancel in the boot-loader check.
    EXPECT_TRUE(ui.shown.empty());
}

// A resident boot loader that never hands over: the run ends, says why in words, and
// keeps the programmer's code for the retry prompt.
TEST_F(UpdateSequenceTest, ResidentBootLoaderThatNeverHandsOverFailsTheUpdate) {
    auto& unit = AddUnit(Unit([](sim::Options& o) {
        o.residentBootLoader = true;
        o.faults.residentNeverHandsOver = true;
        o.watchdogScale = 0.01;
    }));
    options.bypassBootloaderCheck = true;
    Outcome outcome = Run(1);
    EXPECT_EQ(outcome.kind, OutcomeKind::NoHandover);
    EXPECT_EQ(outcome.code, kIspNoHandover);
    // The count is asserted before indexing. The reason comes first and the general failure
    // message second.
    ASSERT_EQ(state.results.size(), 2u);
    EXPECT_NE(state.results[0].find("boot loader did not hand over"), std::string::npos)
        << state.results[0];
    EXPECT_EQ(state.results[1], "Firmware update for SN68001234 on sim1 failed.");
    EXPECT_FALSE(sequence.Reports().at(0).programmed);
    // The programmer must give up before its own command phase, so the unit's record for that
    // phase stays empty.
    EXPECT_TRUE(unit.Record().CommandsIn("isp").empty());
}

TEST_F(UpdateSequenceTest, RefusedUnlockPassesTheProgrammersCodeUp) {
    // Makes the unit answer the unlock command with return code 16. The sequence reports this as
    // 0x1100 + 16 = 0x1110, a base for the step plus the unit's own code.
    const sim::CommandRefusal lockedUnlock{'U', 16, true};
    // in the boot-loader check: the code, and no message of the sequence's own
    AddUnit(Unit([&](sim::Options& o) {
        o.blankFlash = true;
        o.faults.refuse = lockedUnlock;
    }));
    EXPECT_EQ(Run(1).code, 0x1100u + 16);
    EXPECT_TRUE(ui.shown.empty());
    // in the final programming: the failure message with the code
    AddUnit(Unit([&](sim::Options& o) { o.faults.refuse = lockedUnlock; }));
    // The second unit has firmware in place, so it gets past the boot-loader check, is identified
    // and meets the refusal only in the final programming. The shown list was still empty, so it
    // holds this run's message alone.
    EXPECT_EQ(Run(2).code, 0x1100u + 16);
    EXPECT_EQ(ui.shown, (std::vector<std::string>{std::string("Firmware update for ") + kSerial +
                                                  " on sim2 failed."}));
}

// The message says why and where: the folder for temporary files is the user's to fix.
TEST_F(UpdateSequenceTest, ImageThatCannotBeExtractedIsReportedOnceWithTheReason) {
    AddUnit(Unit());
    // A separate folder is needed because the plain file written below would otherwise count as a
    // leftover image when Run checks that the images folder is empty.
    ScratchFolder elsewhere;
    const struct {
        std::string folder;
        std::string reason;
    } cases[] = {
        {images.Path() + "/missing", "No such file or directory"},
        {elsewhere.Write("file", "not a folder"), "Not a directory"},
    };
    for (const auto& c : cases) {
        ui.shown.clear();
        sequence.SetTempFolder(c.folder);
        EXPECT_EQ(Run(1).code, OUTCOME_ALREADY_REPORTED);
        EXPECT_EQ(ui.shown, (std::vector<std::string>{
                                "Unable to prepare firmware image for downloading. No file could "
                                "be made in the folder for temporary files, " +
                                c.folder + ": " + c.reason + "."}));
    }
    // The image is prepared before the unit is contacted, so a failure there must leave the unit
    // without a single command.
    EXPECT_TRUE(sims[0]->Commands().empty());
}

// Three units with three different endings, a refusal, a success and a failure, show that no
// port's result stops the ones after it.
TEST_F(UpdateSequenceTest, AutoModeHandlesEveryPortInOrderAndKeepsTheLastOutcome) {
    auto& other = AddUnit(Unit([](sim::Options& o) { o.identity.model = "7100"; }));
    auto& blank = AddUnit(Unit([](sim::Options& o) { o.blankFlash = true; }));
    auto& refusing = AddUnit(Unit([](sim::Options& o) {
        // A serial number of its own makes the failure message show that it came from this unit's
        // identification and not from an earlier port.
        o.identity.serialNumber = "SN3";
        o.faults.refuse = sim::CommandRefusal{'U', 16, true};
    }));
    // The run's outcome is that of the third port. The success on port 2 and the refusal on port 1
    // remain visible only in their reports.
    EXPECT_EQ(Run(0).code, 0x1100u + 16);
    EXPECT_TRUE(state.autoMode);
    EXPECT_TRUE(ui.shown.empty()) << "auto mode only collects its messages";
    EXPECT_EQ(ui.reported, state.results);
    EXPECT_EQ(state.results,
              (std::vector<std::string>{
                  kOtherFamily,
                  "Instrument on sim2 successfully loaded current version through bootloader.",
                  "Firmware update for SN3 on sim3 failed."}));
    ASSERT_EQ(sequence.Reports().size(), 3u);
    EXPECT_EQ(sequence.Reports()[0].outcome.code, OUTCOME_ALREADY_REPORTED);
    EXPECT_EQ(sequence.Reports()[1].outcome.code, 0u);
    EXPECT_EQ(sequence.Reports()[2].outcome, Outcome::Refused(IspStep::Unlock, 16));
    EXPECT_EQ(sequence.Reports()[2].messages,
              (std::vector<std::string>{"Firmware update for SN3 on sim3 failed."}));
    // each port is told finished with its report, after its own messages
    ASSERT_EQ(ui.finished.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(ui.finished[i].port, sequence.Reports()[i].port.name);
        EXPECT_EQ(ui.finished[i].outcome, sequence.Reports()[i].outcome);
        // Holds because each of the three ports produces exactly one message: port 1 finishes
        // after 1, port 2 after 2 and port 3 after 3.
        EXPECT_EQ(ui.finished[i].messagesBefore, i + 1);
    }
    // every port got the boot-loader check's probe, the other family's unit too
    for (auto* unit : {&other, &refusing}) {
        auto commands = unit->Commands();
        ASSERT_FALSE(commands.empty());
        EXPECT_EQ(commands.front().substr(0, 1), "?");
    }
    EXPECT_EQ(VersionAndBuild(blank).second, "B614");
    // one image file at a time, made at each port's start and gone before the next
    std::size_t made = 0;
    auto statuses = Statuses();
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        EXPECT_LE(ui.imageFilesAtStatus[i], 1u) << statuses[i];
        // "Connecting to sim" is 17 characters, so a length of 18 means one digit and nothing
        // more. That picks each port's first status line and passes over the longer "update via
        // bootloader" one. It works for port numbers up to 9.
        if (statuses[i].rfind("Connecting to sim", 0) == 0 && statuses[i].size() == 18) {
            EXPECT_EQ(ui.imageFilesAtStatus[i], 1u) << statuses[i];
            ++made;
        }
    }
    // Guards the loop above, which would check nothing about a file being present if no status
    // line matched.
    EXPECT_EQ(made, 3u);
}

TEST_F(UpdateSequenceTest, AutoModeWithoutPortsHandlesNothing) {
    // An old message is planted to show that a run clears the result list at its start, even when
    // there is no port to handle.
    state.results = {"from an earlier run"};
    Run(0);
    EXPECT_TRUE(state.autoMode);
    EXPECT_TRUE(state.results.empty());
    EXPECT_TRUE(sequence.Reports().empty());
}

TEST_F(UpdateSequenceTest, ChosenPortThatIsNotListedIsReportedNotPassedAsSuccess) {
    // The port list is empty, so number 3 matches nothing. A run that handled no port must not end
    // with code 0.
    EXPECT_EQ(Run(3).code, OUTCOME_ALREADY_REPORTED);
    EXPECT_EQ(ui.shown, (std::vector<std::string>{"No port 3 in the list."}));
}

TEST_F(UpdateSequenceTest, ExceptionEndsTheRunWithTheRetryOutcome) {
    AddUnit(Unit());
    state.cancelRequested = true;  // the quickest way to a message
    // The exception leaves ShowMessage on the worker thread. One that escaped the thread's
    // function would end the whole process, so UpdateWorker has to catch it, clear both flags and
    // still set an outcome.
    ui.onMessage = [] { throw std::runtime_error("front end failed"); };
    sequence.SetPorts(ports, 1);
    state.busy = true;
    std::thread worker(UpdateSequence::UpdateWorker, &sequence);
    worker.join();
    EXPECT_FALSE(state.busy);
    EXPECT_FALSE(state.workerRunning);
    EXPECT_EQ(state.outcome.code, kOutcomeStoppedUnexpectedly);
    EXPECT_NE(state.outcome.code, OUTCOME_ALREADY_REPORTED);
    // The port's own report ends as the run did, not with the default success.
    ASSERT_EQ(sequence.Reports().size(), 1u);
    EXPECT_EQ(sequence.Reports()[0].outcome.kind, OutcomeKind::StoppedUnexpectedly);
    EXPECT_EQ(sequence.Reports()[0].outcome.code, kOutcomeStoppedUnexpectedly);
    // "Cancelled." is present because the recorder stores a text before calling the hook. The
    // second text comes from the handling of the exception and shows that the front end is still
    // told.
    EXPECT_EQ(ui.shown,
              (std::vector<std::string>{"Cancelled.", "The update process stopped unexpectedly."}));
    // The image is removed even though the run was left through an exception.
    EXPECT_TRUE(images.Empty());
}

TEST_F(UpdateSequenceTest, SuppliedImageIsProgrammedWithItsOwnBuildAndKept) {
    // The built-in image, extracted where the test can see it, stands in for a file
    // of the user's, marked with an older build than the unit runs.
    ScratchFolder userFiles;
    std::string path;
    ASSERT_TRUE(ExtractResourceToTempFile(kFirmwareResourceId, kFirmwareResourceType, path,
                                          userFiles.Path()));
    AddUnit(Unit());
    options.bypassBootloaderCheck = true;
    // The supplied build of 600 is compared with the unit's default B600. They are equal, so the
    // unit is left alone, whereas the built-in build of 614 would have led to programming.
    sequence.SetFirmware(FirmwareSource{path, 600, true});
    EXPECT_EQ(Run(1).code, OUTCOME_ALREADY_REPORTED);
    EXPECT_EQ(ui.shown, (std::vector<std::string>{std::string(kSerial) +
                                                  " on sim1 already running latest firmware of "
                                                  "firmware."}));
    // without a build the test is skipped and the unit is programmed
    ui.shown.clear();
    sequence.SetFirmware(FirmwareSource{path, 0, false});
    EXPECT_EQ(Run(1).code, 0u);
    // Holds after both runs, the refused one and the one that programmed. The sequence deletes
    // images it extracted itself but must not treat a supplied path that way.
    EXPECT_TRUE(fs::exists(path)) << "the user's file is never deleted";
}

// A USB-serial bridge hands the unit's bytes on in 62-byte packets, or a partial packet
// when its latency timer runs out: 16 ms on the commonest adapters, about 1 ms on
// CDC-class devices. The update goes through on both, for a unit that waits in its boot
// loader and for one reached through the firmware's switch-over. (A small image keeps
// the 16 ms that every echoed data line waits within reason.)
TEST_F(UpdateSequenceTest, UpdatesThroughAUsbSerialBridge) {
    constexpr uint32_t kImageBytes = 8 * 1024;
    std::vector<uint8_t> bytes = isptest::PatternBytes(0, kImageBytes);
    const std::string marker = "ZVER=9.9.9;ZBUILD=900;";
    // The 22 characters overwrite the pattern at 0x40 to 0x55. The unit's version after the update
    // can only come from this text, since the source passed to the sequence carries the build but
    // not "9.9.9".
    std::copy(marker.begin(), marker.end(), bytes.begin() + 0x40);
    ScratchFolder userFiles;
    std::string path = userFiles.Write("bridge.hex", isptest::HexImage({{0, bytes}}, 32, true, 0));
    sequence.SetFirmware(FirmwareSource{path, 900, true});
    struct Case {
        int latencyMs;
        bool waitsInBootLoader;
    };
    // Each latency is tried with both ways into the boot loader, on a new unit each time.
    for (Case c : {Case{16, true}, Case{16, false}, Case{1, true}, Case{1, false}}) {
        SCOPED_TRACE("latency " + std::to_string(c.latencyMs) + " ms, " +
                     (c.waitsInBootLoader ? "unit in its boot loader" : "unit running firmware"));
        auto& unit = AddUnit(Unit([&](sim::Options& o) {
            o.usbLatencyMs = c.latencyMs;
            o.blankFlash = c.waitsInBootLoader;
        }));
        EXPECT_EQ(Run(static_cast<int>(ports.size())).code, 0u);
        // A unit already waiting in its boot loader is programmed by the check, so the switch-over
        // command appears only for units that run firmware.
        EXPECT_EQ(Saw(unit, "FLASHSTARTUPDATE"), !c.waitsInBootLoader);
        EXPECT_EQ(VersionAndBuild(unit), std::make_pair(std::string("9.9.9"), std::string("B900")));
        // Ends this unit before the next one starts. The fixture would otherwise keep all four
        // running until the test is torn down.
        unit.Stop();
    }
}

// One unit and the history record its update should leave. Where nothing is recorded, the result,
// code and later fields are not looked at.
struct HistoryCase {
    const char* name;
    std::function<void(sim::Options&)> unit;
    bool recorded;       // the port reached a unit, so its update is recorded
    const char* result;  // the record's result word
    // 0 stands for a programmed unit, -1 for an update that was refused before programming, and a
    // failure keeps the programmer's code, such as 0x1100 + 19 = 0x1113.
    int64_t code;
    bool identified;    // the record names the unit as it identified itself
    const char* after;  // "image": the image's version; "before": as it was; "": not known
};

// Each update that reached an instrument or a boot loader leaves one record in the
// history, with what the unit was and became; a port where nothing answered leaves none.
// (A small image keeps the programming short.)
class HistoryRecordingTest : public UpdateSequenceTest,
                             public ::testing::WithParamInterface<HistoryCase> {};

TEST_P(HistoryRecordingTest, LeavesOneRecordPerUnitReached) {
    const HistoryCase& c = GetParam();
    std::vector<uint8_t> bytes = isptest::PatternBytes(0, 8 * 1024);
    const std::string marker = "ZVER=9.9.9;ZBUILD=900;";
    std::copy(marker.begin(), marker.end(), bytes.begin() + 0x40);
    ScratchFolder files;
    const std::string image =
        files.Write("small.hex", isptest::HexImage({{0, bytes}}, 32, true, 0));
    sequence.SetFirmware(FirmwareSource{image, 900, true});
    // Nothing here creates the "state" folder, so writing the first record has to create it.
    const std::string path = files.Path() + "/state/history.jsonl";
    auto history = std::make_shared<History>(path);
    history->SetFirmware({false, "small.hex", "feed"}, "9.9.9", 900);
    sequence.SetHistory(history);
    AddUnit(Unit(c.unit));
    Run(1);

    HistoryContents contents;
    std::error_code error;
    if (!c.recorded) {
        // With no update recorded there must be no readable history at all, so the read itself is
        // expected to fail and not to return an empty list.
        EXPECT_FALSE(ReadHistory(path, contents, error)) << "nothing was to be recorded";
        return;
    }
    ASSERT_TRUE(ReadHistory(path, contents, error)) << error.message();
    EXPECT_TRUE(contents.warnings.empty());
    ASSERT_EQ(contents.records.size(), 1u);
    const HistoryRecord& r = contents.records[0];
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.port, "sim1");
    EXPECT_EQ(r.device, ports[0].devicePath);
    EXPECT_EQ(r.image.fileName, "small.hex");
    // This is the version of the updater's built-in firmware, not the 9.9.9 of the supplied image.
    // The record keeps the two apart.
    EXPECT_EQ(r.programVersion, FirmwareVersionText());
    EXPECT_FALSE(r.time.empty());
    EXPECT_GT(r.durationSeconds, 0);
    if (c.identified) {
        EXPECT_EQ(r.serialNumber, kSerial);
        EXPECT_EQ(r.versionBefore, kOldVersion);
    } else {
        EXPECT_EQ(r.serialNumber, "");
        // A unit that was never identified has an empty serial number and a build of -1, which
        // cannot be taken for a real build such as 0.
        EXPECT_EQ(r.buildBefore, -1);
    }
    const std::string after = c.after;
    if (after == "image") {
        EXPECT_EQ(r.versionAfter, "9.9.9");
        EXPECT_EQ(r.buildAfter, 900);
        EXPECT_FALSE(r.transferMode.empty());
        EXPECT_GE(r.linkLatencyMs, 0);
    } else if (after == "before") {
        // A refused unit was not changed, so the record repeats its earlier version and build as
        // the final ones.
        EXPECT_EQ(r.versionAfter, r.versionBefore);
        EXPECT_EQ(r.buildAfter, r.buildBefore);
    } else {
        // After a failure inside the boot loader, what the flash now holds is not known. The
        // version is left empty instead of repeating the old one.
        EXPECT_EQ(r.versionAfter, "");
    }
    EXPECT_TRUE(history->Failure().empty());
}

// The rows cover each result word: programmed with and without identification, up to date, refused
// and failed. The 6500 unit is refused for its model, yet its record still names it, because it
// had identified itself by then.
INSTANTIATE_TEST_SUITE_P(
    Units, HistoryRecordingTest,
    ::testing::Values(HistoryCase{"OldUnit", {}, true, "programmed", 0, true, "image"},
                      HistoryCase{"WaitingInItsBootLoader",
                                  [](sim::Options& o) { o.blankFlash = true; }, true, "programmed",
                                  0, false, "image"},
                      HistoryCase{"AlreadyCurrent",
                                  [](sim::Options& o) { o.faults.reportBuild = 900; }, true,
                                  "up-to-date", -1, true, "before"},
                      HistoryCase{"OtherModel", [](sim::Options& o) { o.identity.model = "6500"; },
                                  true, "refused", -1, true, "before"},
                      HistoryCase{"RefusedInTheBootLoader",
                                  [](sim::Options& o) {
                                      o.faults.refuse = sim::CommandRefusal{'U', 19, true};
                                  },
                                  true, "failed", 0x1100 + 19, true, ""},
                      HistoryCase{"SilentPort", [](sim::Options& o) { o.faults.silent = true; },
                                  false, "", -1, false, ""}),
    [](const auto& row) { return std::string(row.param.name); });

// A history that cannot be written stops no update: the unit is programmed, and the user
// is told once, as a message of the run that the port's report keeps.
TEST_F(UpdateSequenceTest, AHistoryThatCannotBeWrittenIsToldOnceAndStopsNothing) {
    ScratchFolder files;
    // A plain file stands where the history's folder should be, so neither the folder nor the
    // history file inside it can be created.
    const std::string blocker = files.Write("not-a-folder", "x");
    auto history = std::make_shared<History>(blocker + "/history.jsonl");
    sequence.SetHistory(history);
    AddUnit(Unit([](sim::Options& o) { o.blankFlash = true; }));
    // A second unit is needed to show that the notice is given once per run: its record fails to
    // be written too, but must add no further notice.
    AddUnit(Unit([](sim::Options& o) { o.blankFlash = true; }));
    EXPECT_EQ(Run(0).code, 0u);
    ASSERT_EQ(sequence.Reports().size(), 2u);
    EXPECT_TRUE(sequence.Reports()[0].programmed);
    EXPECT_TRUE(sequence.Reports()[1].programmed);
    const std::string notice = history->FailureNotice();
    ASSERT_FALSE(notice.empty());
    // The notice is the last message of the first port, after its success text, because the record
    // is written once that port's result is known.
    EXPECT_EQ(sequence.Reports()[0].messages.back(), notice);
    EXPECT_EQ(std::count(ui.reported.begin(), ui.reported.end(), notice), 1);
    EXPECT_EQ(std::count(state.results.begin(), state.results.end(), notice), 1)
        << "the dialog's summary of an auto-mode run holds it";
}

}  // namespace
