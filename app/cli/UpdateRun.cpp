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
    sequence.SetTrace(request.trace);
    state.busy = true;
    std::thread worker = StartWorker(sequence);
    WatchRun(state, progress, console);
    worker.join();
    return sequence.Reports();
}

void ShowAccessAdvice(const PortReport& report, Console& console) {
    if (!report.outcome.IsPortFailure())
        return;
    std::string advice = PortAccessAdvice(report.port.devicePath);
    if (!advice.empty())
        console.Error(advice);
}

// One line per port: its result word, and the programmer's code when there is one to
// quote. What did not work goes to stderr, with its reasons when quiet kept them back.
void ShowResult(const PortResult& result, Console& console) {
    const PortReport& report = result.report;
    std::string line = report.port.name + ": " + (result.skipped ? "skipped, " : std::string()) +
                       UpdateResultWord(result.result);
    if (HasProgrammerCode(report.outcome))
        line += " (EC " + std::to_string(report.outcome.code) + ")";
    const bool fine = result.skipped || result.result == UpdateResult::Programmed ||
                      result.result == UpdateResult::UpToDate;
    if (fine) {
        console.Message(line);
        return;
    }
    if (console.Quiet()) {
        for (const std::string& message : report.messages)
            console.Error(report.port.name + ": " + message);
    }
    console.Error(line);
}

}  // namespace

PortResult JudgeReport(const PortReport& report, bool autoMode,
                       const std::string& firmwareVersion) {
    PortResult result;
    result.report = report;
    result.result = UpdateResultOf(report.outcome);
    result.skipped = autoMode && (result.result == UpdateResult::NoInstrument ||
                                  result.result == UpdateResult::PortUnavailable);
    if (result.result == UpdateResult::Programmed)
        result.versionAfter = firmwareVersion;
    if (result.result == UpdateResult::UpToDate)
        result.versionAfter = report.versionBefore;
    return result;
}

std::vector<PortResult> RunUpdates(const RunRequest& request, UpdateOptions& options,
                                   Console& console, bool& cancelled) {
    std::vector<PortResult> results;
    std::vector<int> selections = request.portNumbers;
    if (selections.empty())
        selections.push_back(0);  // "<Auto>": every listed port
    for (int number : selections) {
        for (const PortReport& report : RunOnce(request, number, options, console)) {
            results.push_back(JudgeReport(report, number == 0, request.firmwareVersion));
            ShowAccessAdvice(report, console);
            ShowResult(results.back(), console);
        }
        if (InterruptGuard::Interrupted())
            break;
    }
    cancelled = InterruptGuard::Interrupted();
    return results;
}

}  // namespace cli
