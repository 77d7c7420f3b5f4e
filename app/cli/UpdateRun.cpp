#include "app/cli/UpdateRun.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "app/cli/Interrupt.h"
#include "app/cli/Text.h"
#include "update/PortAccessAdvice.h"

namespace cli {
namespace {

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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

std::vector<std::string> LaneNames(const std::vector<platform::PortInfo>& ports) {
    std::vector<std::string> names;
    for (const platform::PortInfo& port : ports) {
        names.push_back(port.name);
    }
    return names;
}

void ShowAccessAdvice(const PortReport& report, Console& console) {
    if (!report.outcome.IsPortFailure()) {
        return;
    }
    std::string advice = PortAccessAdvice(report.port.devicePath, report.outcome.systemError,
                                          VisibleName(report.port.devicePath));
    if (!advice.empty()) {
        console.Error(advice);
    }
}

}  // namespace

std::string SavedFlashText(const SavedFlash& saved, UpdateResult result) {
    if (saved.path.empty()) {
        return {};
    }
    const std::string what = result == UpdateResult::Read ? " " : ", backup ";
    return what + VisibleName(saved.path) + " (" + std::to_string(saved.bytes) +
           " bytes of flash, SHA-256 " + saved.sha256 + ")";
}

ConsoleRunnerView::ConsoleRunnerView(Console& console, uint64_t imageBytes, bool lanes,
                                     LastWords lastWords)
    : m_console(console),
      m_imageBytes(imageBytes),
      m_lanes(lanes),
      m_lastWords(std::move(lastWords)) {}

int ConsoleRunnerView::LaneOf(int unit) const {
    return m_lanes ? unit : Console::kNoLane;
}

void ConsoleRunnerView::UnitBegins(int unit, const platform::PortInfo&) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_meters.push_back({unit, ProgressMeter(m_imageBytes), std::chrono::steady_clock::now()});
}

void ConsoleRunnerView::Message(int unit, const std::string& text) {
    m_console.Message(text, LaneOf(unit));
}

void ConsoleRunnerView::Status(int unit, const std::string& text) {
    m_console.Status(text, LaneOf(unit));
}

void ConsoleRunnerView::Progress(int unit, int percent) {
    ProgressFigures figures;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = std::find_if(m_meters.begin(), m_meters.end(),
                               [unit](const Meter& m) { return m.unit == unit; });
        if (it == m_meters.end()) {
            return;
        }
        figures = it->meter.Update(percent, SecondsSince(it->start));
    }
    m_console.Progress(figures, LaneOf(unit));
}

void ConsoleRunnerView::UnitNotStarted(int, const platform::PortInfo& port,
                                       const std::string& reason) {
    m_console.Error(port.name + ": " + reason);
}

void ConsoleRunnerView::UnitEnded(int unit, const PortResult& result) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::erase_if(m_meters, [unit](const Meter& m) { return m.unit == unit; });
    }
    if (LaneOf(unit) == Console::kNoLane) {
        m_console.EndProgress();
    }
    ShowAccessAdvice(result.report, m_console);
    ShowResult(result);
}

// One line per port: its result word, and the programmer's code when there is one to
// quote; the file a read or a backup wrote, with its size and digest. What did not work
// goes to stderr, with its reasons when quiet kept them back.
void ConsoleRunnerView::ShowResult(const PortResult& result) {
    ShowResultLine(result, result.report.port.name + ": " + ResultText(result) +
                               SavedFlashText(result.report.saved, result.result));
    // A unit that stays silent until its watchdog restarts it would read as one that
    // failed to come back: the user is told how long to wait.
    if (const std::string notice = RestartNotice(result.report); !notice.empty()) {
        m_console.Message(result.report.port.name + ": " + notice);
    }
}

void ConsoleRunnerView::ShowResultLine(const PortResult& result, const std::string& line) {
    const PortReport& report = result.report;
    if (EndedWell(result)) {
        m_console.Message(line);
        return;
    }
    if (m_console.Quiet()) {
        for (const std::string& message : report.messages) {
            m_console.Error(report.port.name + ": " + message);
        }
    }
    m_console.Error(line);
}

// One request to stop cancels every unit; a second ends the process at once, after the
// last words about what is known by then.
bool ConsoleRunnerView::KeepGoing(const PortRunner& runner) {
    if (InterruptGuard::EndRequested()) {
        m_console.Error("Interrupted again: stopping now.");
        if (m_lastWords) {
            m_lastWords(runner.SoFar());
        }
        InterruptGuard::EndNow();
    }
    if (InterruptGuard::Interrupted()) {
        ShowStopNotice(m_console);
        return false;
    }
    return true;
}

// With --parallel every port runs at once, in auto mode every listed port; the ports are
// judged as the serial run judges them, auto mode passing over those without an
// instrument.
std::vector<PortResult> RunUpdates(const RunRequest& request, UpdateOptions& options,
                                   Console& console, bool& cancelled) {
    const RunMode mode = request.portNumbers.empty() ? RunMode::Auto : RunMode::Named;
    const std::vector<platform::PortInfo> asked = AskedPorts(request);
    RunnerSettings settings;
    settings.firmware = request.firmware;
    settings.firmwareVersion = request.firmwareVersion;
    settings.tempFolder = request.tempFolder;
    settings.trace = request.trace;
    settings.history = request.history;
    settings.flash = request.flash;
    ConsoleRunnerView view(console, request.imageBytes, request.parallel, request.lastWords);
    PortRunner runner(options, settings, view);
    std::vector<PortResult> results;
    if (request.parallel) {
        // A trace writes to the terminal on its own: the lanes are then plain lines.
        console.BeginLanes(LaneNames(asked), !request.trace.sink);
        results = runner.RunTogether(asked, mode);
        console.EndLanes();
    } else {
        results = runner.RunInTurn(asked, mode);
    }
    cancelled = InterruptGuard::Interrupted();
    return results;
}

}  // namespace cli
