#include "app/cli/UpdateRun.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/cli/Interrupt.h"
#include "app/cli/PrivateFolder.h"
#include "platform/Signals.h"
#include "update/PortAccessAdvice.h"
#include "update/RunState.h"

namespace cli {
namespace {

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Turns the run state's percentage into progress figures on the console. Looked at by
// the polling loop and before every message, so that a message never overtakes the
// progress that led to it.
class ProgressFeed {
public:
    ProgressFeed(const RunState& state, uint64_t imageBytes, Console& console, int lane)
        : m_state(state), m_meter(imageBytes), m_console(console), m_lane(lane) {}

    void Poll() {
        std::lock_guard<std::mutex> lock(m_mutex);
        int percent = m_state.progressPercent.load();
        if (percent == m_lastPercent) {
            return;
        }
        m_lastPercent = percent;
        m_console.Progress(m_meter.Update(percent, SecondsSince(m_start)), m_lane);
    }

private:
    std::mutex m_mutex;
    const RunState& m_state;
    ProgressMeter m_meter;
    Console& m_console;
    const int m_lane;
    const std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    int m_lastPercent = -1;
};

// The sequence's status and messages go to the console as they come, in single-port
// and auto mode alike, into the port's own lane when several run at once. Nobody has to
// close a message on a command line, so ShowMessage returns at once; the console's lock
// keeps the messages of ports that run together from mixing within a line.
class ConsoleUi : public UpdateUi {
public:
    using Ended = std::function<void(const PortReport& report)>;
    ConsoleUi(ProgressFeed& progress, Console& console, int lane, Ended ended)
        : m_progress(progress), m_console(console), m_lane(lane), m_ended(std::move(ended)) {}

    void ShowMessage(const std::string&) override {}
    void MessageReported(const std::string& text) override {
        m_progress.Poll();
        m_console.Message(text, m_lane);
    }
    // Every message passes the status line too; it is printed once, as a message, so
    // only the steps between messages are followed here.
    void StepStatus(const std::string& text) override {
        m_progress.Poll();
        m_console.Status(text, m_lane);
    }
    void PortFinished(const PortReport& report) override { m_ended(report); }

private:
    ProgressFeed& m_progress;
    Console& m_console;
    const int m_lane;
    Ended m_ended;
};

// One selection's run: the sequence with its own state, progress, console lane and
// folder for the extracted image, and the thread it runs on.
struct PortWork {
    PortWork(const RunRequest& request, int selectedNumber, UpdateOptions& options,
             Console& console, int lane)
        : progress(state, request.imageBytes, console, lane),
          ui(progress, console, lane,
             [this](const PortReport& report) {
                 std::lock_guard<std::mutex> lock(endedMutex);
                 ended.push_back(report);
             }),
          sequence(state, options, ui),
          folder("zanfer-update") {
        // The extracted image goes into a folder of the run's own, so that a second
        // request to stop, which ends the process without waiting for the sequence,
        // leaves nothing behind.
        if (!folder.Path().empty()) {
            sequence.SetTempFolder(folder.Path());
        }
        sequence.SetPorts(request.catalog, selectedNumber);
        sequence.SetFirmware(request.firmware);
        // Traces of ports that run together name their port on every line.
        sequence.SetTrace(request.trace, lane != Console::kNoLane);
    }

    RunState state;
    // The reports of the ports that have ended, as they end: what an abrupt end can tell.
    std::mutex endedMutex;
    std::vector<PortReport> ended;
    ProgressFeed progress;
    ConsoleUi ui;
    UpdateSequence sequence;
    PrivateFolder folder;
    std::thread worker;
};

using Works = std::vector<std::unique_ptr<PortWork>>;

// The worker must not take a request to stop: the handler's thread is this one, and a
// signal landing in the worker would only interrupt its port I/O. A thread the system
// will not start leaves its port (or ports) not updated; the others go on. The reason
// is the message of each such port.
bool StartWorker(PortWork& work, std::string& failure) {
    platform::SignalBlock block(
        {platform::Signal::Interrupt, platform::Signal::Terminate, platform::Signal::HangUp});
    work.state.busy = true;
    try {
        work.worker = std::thread(&UpdateSequence::UpdateWorker, &work.sequence);
    } catch (const std::system_error& error) {
        work.state.busy = false;
        failure = std::string("Could not start a thread for this port (") + error.what() +
                  "); it was not updated.";
        return false;
    }
    return true;
}

bool AnyBusy(const Works& works) {
    for (const auto& work : works) {
        if (work->state.busy.load()) {
            return true;
        }
    }
    return false;
}

// Told, when the process ends at once, the reports of the ports that had ended by then.
using AbruptEnd = std::function<void(const std::vector<PortReport>& ended)>;

std::vector<PortReport> EndedReports(Works& works) {
    std::vector<PortReport> reports;
    for (auto& work : works) {
        std::lock_guard<std::mutex> lock(work->endedMutex);
        reports.insert(reports.end(), work->ended.begin(), work->ended.end());
    }
    return reports;
}

// One request to stop cancels every run; each still ends its port's programming with the
// Go command, so the loop waits for all of them.
void WatchRuns(Works& works, Console& console, const AbruptEnd& abruptEnd) {
    WatchWhile([&works] { return AnyBusy(works); },
               [&works] {
                   for (auto& work : works) {
                       work->state.cancelRequested = true;
                   }
               },
               console,
               [&works] {
                   for (auto& work : works) {
                       work->progress.Poll();
                   }
               },
               [&works, &abruptEnd] { abruptEnd(EndedReports(works)); });
    console.EndProgress();
}

// The catalog's entry for a selection's number, or a stand-in that names the number.
platform::PortInfo PortOf(const RunRequest& request, int number) {
    if (const platform::PortInfo* port = platform::FindPortNumber(request.catalog, number)) {
        return *port;
    }
    platform::PortInfo unknown;
    unknown.number = number;
    unknown.name = "port " + std::to_string(number);
    return unknown;
}

// The reports of a selection whose thread did not start: its port, or in auto mode
// every listed port, failed with the reason.
std::vector<PortReport> NotStarted(const RunRequest& request, int number,
                                   const std::string& failure) {
    std::vector<PortReport> reports;
    std::vector<platform::PortInfo> ports;
    if (number == 0) {
        ports = request.catalog;
    } else {
        ports.push_back(PortOf(request, number));
    }
    for (const platform::PortInfo& port : ports) {
        PortReport report;
        report.port = port;
        report.outcome = Outcome::StoppedUnexpectedly();
        report.messages.push_back(failure);
        reports.push_back(report);
    }
    return reports;
}

// Runs the sequence once per selection, all at the same time, and returns the reports
// in the order of the selections. lanes: each run writes to a console lane of its own.
std::vector<PortReport> RunTogether(const RunRequest& request, const std::vector<int>& selections,
                                    UpdateOptions& options, Console& console, bool lanes,
                                    const AbruptEnd& abruptEnd) {
    Works works;
    for (int number : selections) {
        const int lane = lanes ? static_cast<int>(works.size()) : Console::kNoLane;
        works.push_back(std::make_unique<PortWork>(request, number, options, console, lane));
    }
    std::vector<std::string> failures(works.size());
    for (std::size_t i = 0; i < works.size(); ++i) {
        if (!StartWorker(*works[i], failures[i])) {
            console.Error(PortOf(request, selections[i]).name + ": " + failures[i]);
        }
    }
    WatchRuns(works, console, abruptEnd);
    std::vector<PortReport> reports;
    for (std::size_t i = 0; i < works.size(); ++i) {
        PortWork& work = *works[i];
        if (!work.worker.joinable()) {
            for (const PortReport& report : NotStarted(request, selections[i], failures[i])) {
                reports.push_back(report);
            }
            continue;
        }
        work.worker.join();
        for (const PortReport& report : work.sequence.Reports()) {
            reports.push_back(report);
        }
    }
    return reports;
}

// A port the run did not reach because it was cancelled first.
PortResult NotReached(const platform::PortInfo& port) {
    PortResult result;
    result.report.port = port;
    result.report.outcome = Outcome::Cancelled().AsReported();
    result.result = UpdateResult::Cancelled;
    return result;
}

const PortResult* Handled(const std::vector<PortResult>& results, const platform::PortInfo& port) {
    for (const PortResult& result : results) {
        if (result.report.port.number == port.number) {
            return &result;
        }
    }
    return nullptr;
}

// Every port the run was asked for: the ones named, or in auto mode every listed one.
std::vector<platform::PortInfo> AskedPorts(const RunRequest& request) {
    if (request.portNumbers.empty()) {
        return request.catalog;
    }
    std::vector<platform::PortInfo> asked;
    for (int number : request.portNumbers) {
        asked.push_back(PortOf(request, number));
    }
    return asked;
}

// The lane names: each selected port's name, as the catalog lists it.
std::vector<std::string> LaneNames(const RunRequest& request, const std::vector<int>& selections) {
    std::vector<std::string> names;
    for (int number : selections) {
        names.push_back(PortOf(request, number).name);
    }
    return names;
}

void ShowAccessAdvice(const PortReport& report, Console& console) {
    if (!report.outcome.IsPortFailure()) {
        return;
    }
    std::string advice = PortAccessAdvice(report.port.devicePath, report.outcome.systemError);
    if (!advice.empty()) {
        console.Error(advice);
    }
}

// One line per port: its result word, and the programmer's code when there is one to
// quote. What did not work goes to stderr, with its reasons when quiet kept them back.
void ShowResult(const PortResult& result, Console& console) {
    const PortReport& report = result.report;
    std::string line = report.port.name + ": " + (result.skipped ? "skipped, " : std::string()) +
                       UpdateResultWord(result.result);
    if (HasProgrammerCode(report.outcome)) {
        line += " (EC " + std::to_string(report.outcome.code) + ")";
    }
    const bool fine = result.skipped || result.result == UpdateResult::Programmed ||
                      result.result == UpdateResult::UpToDate;
    if (fine) {
        console.Message(line);
        return;
    }
    if (console.Quiet()) {
        for (const std::string& message : report.messages) {
            console.Error(report.port.name + ": " + message);
        }
    }
    console.Error(line);
}

void ShowPort(PortResult result, Console& console, std::vector<PortResult>& results) {
    ShowAccessAdvice(result.report, console);
    ShowResult(result, console);
    results.push_back(std::move(result));
}

}  // namespace

// Only a port where no instrument identified itself may be passed over: one that was
// found and then could not be programmed, whatever the reason, fails the run.
PortResult JudgeReport(const PortReport& report, bool autoMode,
                       const std::string& firmwareVersion) {
    PortResult result;
    result.report = report;
    result.result = UpdateResultOf(report.outcome);
    result.skipped = autoMode && !report.identified &&
                     (result.result == UpdateResult::NoInstrument ||
                      result.result == UpdateResult::PortUnavailable);
    if (result.result == UpdateResult::Programmed) {
        result.versionAfter = firmwareVersion;
    }
    if (result.result == UpdateResult::UpToDate) {
        result.versionAfter = report.versionBefore;
    }
    return result;
}

// With --parallel every port runs at once, in auto mode every listed port; the ports are
// judged as the serial run judges them, auto mode passing over those without an
// instrument.
std::vector<PortResult> RunUpdates(const RunRequest& request, UpdateOptions& options,
                                   Console& console, bool& cancelled) {
    std::vector<PortResult> results;
    std::vector<int> selections = request.portNumbers;
    const bool autoMode = selections.empty();
    const std::vector<platform::PortInfo> asked = AskedPorts(request);
    // What the process says when it ends at once: the ports that ended, the rest cancelled.
    const AbruptEnd abruptEnd = [&](const std::vector<PortReport>& ended) {
        if (!request.lastWords) {
            return;
        }
        std::vector<PortResult> known = results;
        for (const PortReport& report : ended) {
            known.push_back(JudgeReport(report, autoMode, request.firmwareVersion));
        }
        std::vector<PortResult> all;
        for (const platform::PortInfo& port : asked) {
            const PortResult* found = Handled(known, port);
            all.push_back(found != nullptr ? *found : NotReached(port));
        }
        request.lastWords(all);
    };
    if (request.parallel) {
        if (autoMode) {
            for (const platform::PortInfo& port : request.catalog) {
                selections.push_back(port.number);
            }
        }
        // A trace writes to the terminal on its own: the lanes are then plain lines.
        console.BeginLanes(LaneNames(request, selections), !request.trace.sink);
        std::vector<PortReport> reports =
            RunTogether(request, selections, options, console, true, abruptEnd);
        console.EndLanes();
        for (const PortReport& report : reports) {
            ShowPort(JudgeReport(report, autoMode, request.firmwareVersion), console, results);
        }
        cancelled = InterruptGuard::Interrupted();
        return results;
    }
    if (autoMode) {
        selections.push_back(0);  // "<Auto>": every listed port
    }
    for (int number : selections) {
        if (InterruptGuard::Interrupted()) {
            break;
        }
        for (const PortReport& report :
             RunTogether(request, {number}, options, console, false, abruptEnd)) {
            ShowPort(JudgeReport(report, number == 0, request.firmwareVersion), console, results);
        }
    }
    cancelled = InterruptGuard::Interrupted();
    // After a cancel every port asked for is accounted for: those not reached say so.
    for (const platform::PortInfo& port : asked) {
        if (cancelled && Handled(results, port) == nullptr) {
            ShowPort(NotReached(port), console, results);
        }
    }
    return results;
}

}  // namespace cli
