#include "app/cli/UpdateRun.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "app/cli/Interrupt.h"
#include "app/cli/PrivateFolder.h"
#include "platform/Signals.h"
#include "update/PortAccessAdvice.h"
#include "update/RunState.h"

namespace cli {
namespace {

// How often the progress is looked at (and a Ctrl-C passed on); the dialog polls every
// 250 ms, a terminal bar looks smoother a little faster.
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(100);

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Turns the run state's percentage into progress figures on the console. Looked at by
// the polling loop and before every message, so that a message never overtakes the
// progress that led to it.
class ProgressFeed {
public:
    ProgressFeed(const RunState& state, uint64_t imageBytes, Console& console)
        : m_state(state), m_meter(imageBytes), m_console(console) {}

    void Poll() {
        std::lock_guard<std::mutex> lock(m_mutex);
        int percent = m_state.progressPercent.load();
        if (percent == m_lastPercent)
            return;
        m_lastPercent = percent;
        m_console.Progress(m_meter.Update(percent, SecondsSince(m_start)));
    }

private:
    std::mutex m_mutex;
    const RunState& m_state;
    ProgressMeter m_meter;
    Console& m_console;
    const std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    int m_lastPercent = -1;
};

// The sequence's status and messages go to the console as they come, in single-port
// and auto mode alike. Nobody has to close a message on a command line, so ShowMessage
// returns at once.
class ConsoleUi : public UpdateUi {
public:
    ConsoleUi(ProgressFeed& progress, Console& console)
        : m_progress(progress), m_console(console) {}

    void ShowMessage(const std::string&) override {}
    void MessageReported(const std::string& text) override {
        m_progress.Poll();
        m_console.Message(text);
    }
    // Every message passes the status line too; it is printed once, as a message, so
    // only the steps between messages are followed here.
    void StepStatus(const std::string& text) override {
        m_progress.Poll();
        m_console.Status(text);
    }

private:
    ProgressFeed& m_progress;
    Console& m_console;
};

// The worker must not take the Ctrl-C: the handler's thread is this one, and a signal
// landing in the worker would only interrupt its port I/O.
std::thread StartWorker(UpdateSequence& sequence) {
    platform::SignalBlock block({platform::Signal::Interrupt});
    return std::thread(&UpdateSequence::UpdateWorker, &sequence);
}

void WatchRun(RunState& state, ProgressFeed& progress, Console& console) {
    InterruptGuard::SetWatched(true);
    while (state.busy.load()) {
        std::this_thread::sleep_for(POLL_INTERVAL);
        if (InterruptGuard::EndRequested())
            InterruptGuard::EndNow();
        if (InterruptGuard::Interrupted())
            state.cancelRequested = true;
        progress.Poll();
    }
    InterruptGuard::SetWatched(false);
    console.EndProgress();
}

std::vector<PortReport> RunOnce(const RunRequest& request, int selectedNumber,
                                UpdateOptions& options, Console& console) {
    RunState state;
    ProgressFeed progress(state, request.imageBytes, console);
    ConsoleUi ui(progress, console);
    UpdateSequence sequence(state, options, ui);
    // The extracted image goes into a folder of the run's own, so that a second Ctrl-C,
    // which ends the process without waiting for the sequence, leaves nothing behind.
    PrivateFolder folder("zanfer-update");
    if (!folder.Path().empty())
        sequence.SetTempFolder(folder.Path());
    sequence.SetPorts(request.catalog, selectedNumber);
    sequence.SetFirmware(request.firmware);
    state.busy = true;
    std::thread worker = StartWorker(sequence);
    WatchRun(state, progress, console);
    worker.join();
    return sequence.Reports();
}

PortResult Judge(const PortReport& report, const RunRequest& request, Console& console) {
    PortResult result;
    result.report = report;
    result.end = ClassifyReport(report);
    switch (result.end) {
        case PortEnd::Programmed:
            result.versionAfter = request.firmwareVersion;
            break;
        case PortEnd::UpToDate:
            result.versionAfter = report.versionBefore;
            break;
        case PortEnd::Failed:
            break;
    }
    if (report.outcome.IsPortFailure()) {
        std::string advice = PortAccessAdvice(report.port.devicePath);
        if (!advice.empty())
            console.Error(advice);
    }
    if (result.end == PortEnd::Failed) {
        // Quiet runs kept the messages back; a failure still needs its reason.
        if (console.Quiet()) {
            for (const std::string& message : report.messages) {
                console.Error(report.port.name + ": " + message);
            }
        }
        console.Error(report.port.name + ": EC " + std::to_string(report.outcome.code));
    }
    return result;
}

}  // namespace

PortEnd ClassifyReport(const PortReport& report) {
    switch (report.outcome.kind) {
        case OutcomeKind::Ok:
            return PortEnd::Programmed;
        case OutcomeKind::AlreadyCurrent:
            return PortEnd::UpToDate;
        default:
            return PortEnd::Failed;
    }
}

std::vector<PortResult> RunUpdates(const RunRequest& request, UpdateOptions& options,
                                   Console& console, bool& cancelled) {
    std::vector<PortResult> results;
    std::vector<int> selections = request.portNumbers;
    if (selections.empty())
        selections.push_back(0);  // "<Auto>": every listed port
    for (int number : selections) {
        for (const PortReport& report : RunOnce(request, number, options, console)) {
            results.push_back(Judge(report, request, console));
        }
        if (InterruptGuard::Interrupted())
            break;
    }
    cancelled = InterruptGuard::Interrupted();
    return results;
}

}  // namespace cli
