#include <system_error>
#include <thread>

#include "app/dialog/RunLauncher.h"
#include "update/PortRunner.h"
#include "update/UpdateSequence.h"

namespace {

class SequenceLauncher final : public RunLauncher {
public:
    SequenceLauncher(RunState& state, UpdateOptions& options, UpdateUi& ui)
        : m_state(state), m_sequence(state, options, ui) {}

    // The dialog cannot close while a run lasts, so the worker has cleared busy and is
    // at most returning from its procedure when this joins it.
    ~SequenceLauncher() override { JoinFinishedWorker(); }

    bool Start(const std::vector<platform::PortInfo>& listed, int selectedNumber) override {
        JoinFinishedWorker();
        ConfigureSequence(m_sequence, RunnerSettings{}, listed, selectedNumber, false);
        try {
            m_worker = std::thread(&UpdateSequence::UpdateWorker, &m_sequence);
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    bool WorkerRunning() const override { return m_state.workerRunning.load(); }

private:
    void JoinFinishedWorker() {
        if (m_worker.joinable()) {
            m_worker.join();
        }
    }

    const RunState& m_state;
    UpdateSequence m_sequence;
    std::thread m_worker;
};

}  // namespace

std::unique_ptr<RunLauncher> MakeSequenceLauncher(RunState& state, UpdateOptions& options,
                                                  UpdateUi& ui) {
    return std::make_unique<SequenceLauncher>(state, options, ui);
}
