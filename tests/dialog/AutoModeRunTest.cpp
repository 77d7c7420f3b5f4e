// The dialog's auto mode with the real sequence, run by the same runner as the command
// line's, on simulated units: the controller with the program's own launcher and a view
// that records its boxes and plays the user-interface thread's loop.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/dialog/DialogController.h"
#include "tests/dialog/ScriptedRun.h"
#include "tests/support/SimFixture.h"

namespace {

class BoxView final : public DialogView {
public:
    void Draw(const DialogLook&) override {}
    void ShowMessage(const std::string& text) override { boxes.push_back(text); }
    bool AskYesNo(const std::string& text) override {
        boxes.push_back(text);
        return false;
    }
    void CloseBoxes() override {}
    void Quit() override {}
    void StartTimer(DialogTimer timer, int) override { running[timer] = true; }
    void StopTimer(DialogTimer timer) override { running[timer] = false; }
    void ShowPorts(const std::vector<std::string>&, int) override {}
    int SelectedEntry() const override { return 0; }
    void WakeForWorkerMessage() override { ++wakes; }

    std::vector<std::string> boxes;
    std::map<DialogTimer, bool> running;
    std::atomic<int> wakes{0};
};

// The controller over these ports with the program's own launcher, in auto mode, until
// the run has ended and its box is up. The boxes it showed.
std::vector<std::string> RunAutoMode(std::vector<platform::PortInfo> ports,
                                     UpdateOptions& options) {
    BoxView view;
    DialogController controller(view, options, MakeSequenceLauncher, [&ports] { return ports; });
    controller.FillPortList(false, -1);
    controller.UpdateClicked(0);
    // A bound that only catches a hang: the unpaced unit is programmed in seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    int handledWakes = 0;
    while ((controller.Busy() || view.boxes.empty()) &&
           std::chrono::steady_clock::now() < deadline) {
        if (view.wakes > handledWakes) {
            ++handledWakes;
            controller.DeliverWorkerMessage();
        }
        if (view.running[DialogTimer::Poll]) {
            controller.OnTimer(DialogTimer::Poll);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return view.boxes;
}

// Every listed port in turn, the messages of each in port order in one box, a port
// without an instrument among them, its results each with the port's name; the unit is
// handed back with its Go.
TEST(DialogAutoMode, RunsEveryListedPortInTurnWithTheRealSequence) {
    testsupport::SimulatedInstrument old;
    sim::Options silentOptions;
    silentOptions.faults.silent = true;
    testsupport::SimulatedInstrument silent(silentOptions);
    ASSERT_TRUE(old.Start()) << old.Error();
    ASSERT_TRUE(silent.Start()) << silent.Error();
    std::vector<platform::PortInfo> ports = guitest::PortsNamed({"ttyOld", "ttySilent"});
    ports[0].devicePath = old.DevicePath();
    ports[1].devicePath = silent.DevicePath();

    UpdateOptions options;
    options.bypassBootloaderCheck = true;
    EXPECT_EQ(RunAutoMode(ports, options),
              std::vector<std::string>{
                  "Auto-update results:\n\n"
                  "SN68001234 on ttyOld successfully upgraded from 3.16.2 to current version.\n"
                  "No instrument found on ttySilent.\n"
                  "ttySilent: Unable to communicate with the instrument. Check your cables and "
                  "COM port settings and try again.\n"});
    const std::vector<std::string> isp = old.Record().CommandsIn("isp");
    ASSERT_FALSE(isp.empty());
    EXPECT_EQ(isp.back(), "G 0 A");
    EXPECT_TRUE(silent.Record().CommandsIn("isp").empty());
}

// A refused model's words name no port, and a unit programmed through its resident boot
// loader restarts by itself: in the summary both follow their port's name.
TEST(DialogAutoMode, ARefusalAndARestartNameTheirPorts) {
    sim::Options otherOptions;
    otherOptions.identity.model = "6500";
    testsupport::SimulatedInstrument other(otherOptions);
    sim::Options residentOptions;
    residentOptions.residentBootLoader = true;
    testsupport::SimulatedInstrument resident(residentOptions);
    ASSERT_TRUE(other.Start()) << other.Error();
    ASSERT_TRUE(resident.Start()) << resident.Error();
    std::vector<platform::PortInfo> ports = guitest::PortsNamed({"ttyOther", "ttyResident"});
    ports[0].devicePath = other.DevicePath();
    ports[1].devicePath = resident.DevicePath();

    UpdateOptions options;
    options.bypassBootloaderCheck = true;
    const std::vector<std::string> boxes = RunAutoMode(ports, options);
    ASSERT_EQ(boxes.size(), 1u);
    const std::regex summary(
        "Auto-update results:\n\n"
        "ttyOther: A 6800 was not detected\\. Verify [^\n]*\n"
        // Stop-and-wait at 38400 baud would take most of the watchdog's time: the run
        // streams, and says so.
        "ttyResident: Sending the data without waiting for each line, so the update ends "
        "within the boot loader's [0-9]+ s\\.\n"
        "SN68001234 on ttyResident successfully upgraded from 3\\.16\\.2 to current "
        "version\\.\n"
        "ttyResident: The unit restarts by itself in about [0-9]+ s\\.\n");
    EXPECT_TRUE(std::regex_match(boxes[0], summary)) << boxes[0];
}

}  // namespace
