#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/dialog/RunLauncher.h"
#include "update/History.h"
#include "update/PortRunner.h"
#include "update/UpdateSequence.h"

namespace {

// Auto mode as every front end runs many ports: the runner takes the listed ports in
// turn, stopping after a cancel, and this draws what it tells into the run state that
// the dialog polls. The results are the sequence's messages in port order; the outcome
// left is the last port's.
class AutoModeView final : public RunnerView {
public:
    AutoModeView(RunState& state, UpdateUi& ui) : m_state(state), m_ui(ui) {}

    void UnitBegins(int unit, const platform::PortInfo&) override { m_lastBegun = unit; }
    void Message(int, const std::string& text) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state.results.push_back(text);
        m_state.SetStatusText(text);
    }
    void Status(int, const std::string& text) override { m_state.SetStatusText(text); }
    void Progress(int, int percent) override { m_state.progressPercent = percent; }
    // A port the cancel left unreached was not begun, and says nothing.
    void UnitEnded(int unit, const PortResult& result) override {
        if (unit != m_lastBegun) {
            return;
        }
        m_state.outcome = result.report.outcome;
        // What the dialog adds to a port's messages (the advice for a port this user may
        // not open) follows them.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ui.PortFinished(result.report);
    }
    bool KeepGoing(const PortRunner&) override { return !m_state.cancelRequested; }

private:
    std::mutex m_mutex;
    RunState& m_state;
    UpdateUi& m_ui;
    int m_lastBegun = -1;
};

class SequenceLauncher final : public RunLauncher {
public:
    SequenceLauncher(RunState& state, UpdateOptions& options, UpdateUi& ui)
        : m_state(state), m_options(options), m_ui(ui), m_sequence(state, options, ui) {
        // The dialog has no option for it: its updates go where ZANFER_UPDATE_HISTORY or
        // the default place says.
        m_settings.history = std::make_shared<History>(HistoryPath());
    }

    // The dialog cannot close while a run lasts, so the worker has cleared busy and is
    // at most returning from its procedure when this joins it.
    ~SequenceLauncher() override { JoinFinishedWorker(); }

    bool Start(const std::vector<platform::PortInfo>& listed, int selectedNumber) override {
        JoinFinishedWorker();
        try {
            if (selectedNumber == 0) {
                m_worker = std::thread(&SequenceLauncher::RunAutoMode, this, listed);
            } else {
                ConfigureSequence(m_sequence, m_settings, listed, selectedNumber, false);
                m_worker = std::thread(&UpdateSequence::UpdateWorker, &m_sequence);
            }
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    bool WorkerRunning() const override { return m_state.workerRunning.load(); }

private:
    // The worker's procedure in auto mode. Each port's sequence keeps an exception to
    // itself; one that escapes the runner still ends the run, as the sequence's own
    // worker ends it.
    void RunAutoMode(const std::vector<platform::PortInfo>& listed) {
        m_state.workerRunning = true;
        m_state.results.clear();
        m_state.SetStatusText("");
        m_state.autoMode = true;
        m_state.outcome = Outcome::Success();
        try {
            AutoModeView view(m_state, m_ui);
            PortRunner runner(m_options, m_settings, view);
            runner.RunInTurn(listed, RunMode::Auto);
        } catch (...) {
            m_state.outcome = Outcome::StoppedUnexpectedly();
            m_state.results.push_back("The update process stopped unexpectedly.");
        }
        m_state.busy = false;
        m_state.workerRunning = false;
    }

    void JoinFinishedWorker() {
        if (m_worker.joinable()) {
            m_worker.join();
        }
    }

    RunState& m_state;
    UpdateOptions& m_options;
    UpdateUi& m_ui;
    RunnerSettings m_settings;  // the built-in image, recorded in the history
    UpdateSequence m_sequence;
    std::thread m_worker;
};

}  // namespace

std::unique_ptr<RunLauncher> MakeSequenceLauncher(RunState& state, UpdateOptions& options,
                                                  UpdateUi& ui) {
    return std::make_unique<SequenceLauncher>(state, options, ui);
}
