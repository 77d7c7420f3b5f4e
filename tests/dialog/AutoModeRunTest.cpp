// The dialog's auto mode with the real sequence, run by the same runner as the command
// line's, on simulated units: the controller with the program's own launcher and a view
// that records its boxes and plays the user-interface thread's loop.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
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

// Every listed port in turn, the messages of each in port order in one box, a port
// without an instrument among them; the unit is handed back with its Go.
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
    EXPECT_EQ(view.boxes,
              std::vector<std::string>{
                  "Auto-update results:\n\n"
                  "SN68001234 on ttyOld successfully upgraded from 3.16.2 to current version.\n"
                  "No instrument found on ttySilent.\n"
                  "Unable to communicate with the instrument. Check your cables and COM port "
                  "settings and try again.\n"});
    const std::vector<std::string> isp = old.Record().CommandsIn("isp");
    ASSERT_FALSE(isp.empty());
    EXPECT_EQ(isp.back(), "G 0 A");
    EXPECT_TRUE(silent.Record().CommandsIn("isp").empty());
}

}  // namespace
