/*
 * Stands in for the update sequence in tests: a launcher that runs a test's own function on a real
 * thread. ScriptedLaunchers wraps a shared ScriptedRun in a factory; a launcher made by it records
 * the arguments of an accepted Start there and calls the body on its worker. The test keeps its
 * own reference to the ScriptedRun, through which it sets the script and reads the results. Gate
 * and WaitForCancel let a body pause until the test acts.
 */
#include "tests/dialog/ScriptedRun.h"

#include <chrono>

namespace guitest {

std::vector<platform::PortInfo> PortsNamed(const std::vector<std::string>& names) {
    std::vector<platform::PortInfo> ports;
    for (const std::string& name : names) {
        platform::PortInfo port;
        // Taken before the push, so the numbers run from 1: {"COM3", "COM5"} become 1 and 2, not 3
        // and 5.
        port.number = static_cast<int>(ports.size()) + 1;
        port.name = name;
        port.devicePath = "/dev/" + name;
        ports.push_back(port);
    }
    return ports;
}

void Gate::Open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
    m_opened.notify_all();
}

void Gate::Wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate covers spurious wakeups and a gate opened before the wait began. Nothing
    // closes the gate again, so later waits return at once.
    m_opened.wait(lock, [this] { return m_open; });
}

namespace {

class ScriptedLauncher final : public RunLauncher {
public:
    ScriptedLauncher(std::shared_ptr<ScriptedRun> run, RunState& state, UpdateUi& ui)
        : m_run(std::move(run)), m_state(state), m_ui(ui) {
        m_run->state = &state;
    }
    // The worker uses this object's members, and destroying a joinable std::thread would terminate
    // the program. A body must therefore be able to finish, or this blocks.
    ~ScriptedLauncher() override { Join(); }

    bool Start(const std::vector<platform::PortInfo>& listed, int selectedNumber) override {
        // Assigning to a std::thread that is still joinable terminates the program, so the
        // previous worker is joined first, even when it has already finished.
        Join();
        if (m_run->refuseStart) {
            return false;
        }
        m_run->selections.push_back(selectedNumber);
        m_run->listings.push_back(listed);
        // Worked out before the thread starts and captured by value: the first accepted run gets
        // 0, the next 1. Refused starts are not counted.
        const int runIndex = static_cast<int>(m_run->selections.size()) - 1;
        m_run->workerRunning = true;
        m_worker = std::thread([this, runIndex] {
            if (m_run->body) {
                m_run->body(m_state, m_ui, runIndex);
            }
            // busy is cleared before workerRunning, so whoever sees the worker as stopped also
            // finds the run no longer busy.
            m_state.busy = false;
            m_run->workerRunning = false;
        });
        return true;
    }

    bool WorkerRunning() const override { return m_run->workerRunning; }

private:
    void Join() {
        if (m_worker.joinable()) {
            m_worker.join();
        }
    }

    std::shared_ptr<ScriptedRun> m_run;
    RunState& m_state;
    UpdateUi& m_ui;
    std::thread m_worker;
};

}  // namespace

bool WaitForCancel(const RunState& state) {
    constexpr auto kPatience = std::chrono::seconds(10);
    constexpr auto kPollInterval = std::chrono::milliseconds(5);
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!state.cancelRequested) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    return true;
}

RunLauncherFactory ScriptedLaunchers(std::shared_ptr<ScriptedRun> run) {
    return [run](RunState& state, UpdateOptions&, UpdateUi& ui) {
        return std::make_unique<ScriptedLauncher>(run, state, ui);
    };
}

}  // namespace guitest
