#pragma once
// A scripted run on a real worker thread, for the dialog's and the controller's tests:
// the launcher a test hands over in place of the update sequence.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/dialog/RunLauncher.h"

namespace guitest {

// Ports listed by device path; numbers follow list order as in the real catalog.
std::vector<platform::PortInfo> PortsNamed(const std::vector<std::string>& names);

// A latch the worker script waits on until the test opens it.
class Gate {
public:
    void Open();
    void Wait();

private:
    std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_open = false;
};

// What the scripted worker does. Each started run calls `body` on a real thread with
// the controller's run state, and the controller as the sequence's UI; afterwards busy
// is cleared as the sequence would.
struct ScriptedRun {
    std::function<void(RunState&, UpdateUi&, int runIndex)> body;
    bool refuseStart = false;
    std::vector<int> selections;  // the chosen port number of each started run
    std::vector<std::vector<platform::PortInfo>> listings;
    RunState* state = nullptr;  // the controller's run state, once a launcher exists
    std::atomic<bool> workerRunning{false};
};

RunLauncherFactory ScriptedLaunchers(std::shared_ptr<ScriptedRun> run);

// For a worker script: waits until the run is cancelled; false when no cancel came
// within 10 s, so that a test whose cancel never comes fails instead of hanging.
bool WaitForCancel(const RunState& state);

}  // namespace guitest
