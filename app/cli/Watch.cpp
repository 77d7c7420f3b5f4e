#include "app/cli/Watch.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/cli/Interrupt.h"
#include "app/cli/Json.h"
#include "app/cli/Ports.h"
#include "app/cli/Report.h"
#include "app/cli/Trace.h"
#include "app/cli/UpdateCommand.h"
#include "app/cli/UpdateRun.h"
#include "platform/Deadline.h"
#include "update/PortRunner.h"

namespace cli {
namespace {

// "2026-12-19T18:40:12Z": UTC, so that the lines of stations in several time zones, and
// a history, read alike.
std::string UtcNow() {
    using namespace std::chrono;
    const auto now = floor<seconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day date{day};
    const hh_mm_ss time{now - day};
    char text[32];
    snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
             static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
             static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
             static_cast<int>(time.seconds().count()));
    return text;
}

// How long the catalog is listed at every look after its watch told of a change: the
// system may finish adding or removing the device well after it announced it, on a
// busy machine seconds after, and a look a second costs next to nothing.
constexpr auto kRelistAfterChange = std::chrono::seconds(10);

std::string OrDash(const std::string& text) {
    return text.empty() ? "-" : text;
}

// The ports the watch looks at: every serial port of the system (the catalog, listed
// again when its watch tells of a change, or at every look where it cannot) and the
// paths of ZANFER_UPDATE_PORTS that exist; or, with --port, only the paths named.
class WatchedPorts final : public ArrivalSource {
public:
    WatchedPorts(std::vector<std::string> named, Console& console)
        : m_named(std::move(named)), m_console(console) {
        for (const platform::PortInfo& extra : platform::ExtraPortsFromEnvironment()) {
            m_extraPaths.insert(extra.devicePath);
        }
    }

    int Fd() const override { return m_watch.Fd(); }
    bool Drain() override {
        const bool changed = m_watch.Drain();
        if (changed) {
            m_catalogStale = true;
            m_relistUntil = platform::Deadline(kRelistAfterChange);
        }
        return changed;
    }

    std::vector<platform::PortInfo> Present(const std::vector<platform::PortInfo>& inUse) override {
        Refresh();
        m_inUse = inUse;
        std::vector<platform::PortInfo> ports = m_named.empty() ? Listed() : Named();
        Note(DropOwnTerminal(ports));
        // Two names of one device would be two units fighting over one port. The system
        // lists each of its ports once, and Listed() leaves out a path of the
        // environment that names one of them again.
        if (!m_named.empty()) {
            Note(MergeDuplicates(ports));
        }
        return ports;
    }

private:
    // The catalog is listed again when its watch tells of a change, and at every look for
    // a little while after: the announcement of a device may come before the system has
    // finished adding or removing it. It holds every path of the environment, there or
    // not: Listed() looks at each of them itself, sparing the ports units run on.
    void Refresh() {
        if (m_catalogStale || !m_watch.IsValid() || !m_relistUntil.Expired()) {
            m_catalog = platform::ListPorts(platform::NamedPorts::Every);
            m_catalogStale = false;
        }
    }

    // A path that a simulator or a link makes comes and goes without the system saying so.
    // A port a unit runs on is there: on Windows looking would open it.
    bool Exists(const std::string& path, platform::PortInfo& port) const {
        for (const platform::PortInfo& used : m_inUse) {
            if (used.name == path || used.devicePath == path) {
                port = used;
                return true;
            }
        }
        std::string name;
        std::string device;
        if (!platform::FindUnlistedPort(path, name, device)) {
            return false;
        }
        port.name = name;
        port.devicePath = device;
        return true;
    }

    std::vector<platform::PortInfo> Listed() const {
        std::vector<platform::PortInfo> ports;
        std::set<std::string> systemPaths;
        for (const platform::PortInfo& port : m_catalog) {
            if (m_extraPaths.count(port.devicePath) == 0) {
                systemPaths.insert(port.devicePath);
            }
        }
        for (const platform::PortInfo& port : m_catalog) {
            platform::PortInfo there = port;
            const bool extra = m_extraPaths.count(port.devicePath) != 0;
            if (!extra ||
                (systemPaths.count(port.devicePath) == 0 && Exists(port.devicePath, there))) {
                ports.push_back(port);
            }
        }
        return ports;
    }

    // A name the system lists (by its name or device path) is there while it is listed;
    // any other, also one the environment lists whether it exists or not, is a path
    // looked at.
    std::vector<platform::PortInfo> Named() const {
        std::vector<platform::PortInfo> ports;
        for (const std::string& name : m_named) {
            platform::PortInfo port;
            bool listed = false;
            for (const platform::PortInfo& entry : m_catalog) {
                if (entry.name == name || entry.devicePath == name) {
                    port = entry;
                    listed = m_extraPaths.count(entry.devicePath) == 0;
                    break;
                }
            }
            if (listed || Exists(name, port)) {
                ports.push_back(port);
            }
        }
        return ports;
    }

    // Each reason once: the watch looks again every second.
    void Note(const std::vector<std::string>& reasons) {
        for (const std::string& reason : reasons) {
            if (m_noted.insert(reason).second) {
                m_console.Error("Notice: " + reason + ".");
            }
        }
    }

    const std::vector<std::string> m_named;
    Console& m_console;
    platform::PortWatch m_watch;
    std::vector<platform::PortInfo> m_catalog;
    bool m_catalogStale = true;
    platform::Deadline m_relistUntil{std::chrono::seconds(0)};
    std::set<std::string> m_extraPaths;
    std::set<std::string> m_noted;
    std::vector<platform::PortInfo> m_inUse;  // the ports units run on now
};

// Each unit in a lane of its own while it runs; as it ends, its result line (time, port,
// serial number, version before -> after, result), with --json its JSON line, and the
// tally below the lanes.
class WatchView final : public ConsoleRunnerView {
public:
    WatchView(Console& console, uint64_t imageBytes, bool json)
        : ConsoleRunnerView(console, imageBytes, true,
                            [this](const std::vector<PortResult>&) { WriteTallyLine(true); }),
          m_json(json) {}

    void UnitBegins(int unit, const platform::PortInfo& port) override {
        {
            std::lock_guard<std::mutex> lock(m_lanesMutex);
            m_lanes.push_back({unit, m_console.AddLane(port.name)});
        }
        ConsoleRunnerView::UnitBegins(unit, port);
    }

    void UnitEnded(int unit, const PortResult& result) override {
        const int lane = LaneOf(unit);
        ConsoleRunnerView::UnitEnded(unit, result);
        {
            std::lock_guard<std::mutex> lock(m_lanesMutex);
            std::erase_if(m_lanes, [unit](const LaneOfUnit& l) { return l.unit == unit; });
        }
        m_console.DropLane(lane);
        m_tally.Add(result);
        ShowTally();
    }

    // The lane stays while the unit restarts: the operator leaves it on the line until
    // the lane goes and the tally counts it.
    void UnitRestarting(int unit, const PortResult& result, int64_t secondsLeft) override {
        const int lane = LaneOf(unit);
        const std::string notice = RestartNotice(result.report);
        if (!notice.empty() && secondsLeft == result.report.restartInSeconds) {
            m_console.Message(notice, lane);
        }
        // In place the lane counts down where its finished bar was; as plain lines, once.
        if (m_console.LanesInPlace()) {
            m_console.Progress(ProgressFigures{}, lane);
        }
        if (m_console.LanesInPlace() || secondsLeft == result.report.restartInSeconds) {
            m_console.Status("restarting (" + std::to_string(secondsLeft) + " s)", lane);
        }
    }

    void Departed(const platform::PortInfo& port) override {
        m_console.Message(port.name + ": gone; a unit that comes there is a new arrival.");
    }

    void ShowTally() { m_console.Footer("Tally: " + m_tally.Text() + "."); }
    const RunTally& Tally() const { return m_tally; }
    int ExitStatus() const { return m_tally.AllWell(true) ? kExitAllDone : kExitPortFailed; }

    // The last JSON line: the tally and the exit status. abrupt: the process ends now, on
    // a second request to stop, with its signal's status.
    void WriteTallyLine(bool abrupt) const {
        if (!m_json) {
            return;
        }
        Json tally = Json::object();
        tally["programmed"] = m_tally.Programmed();
        tally["up_to_date"] = m_tally.UpToDate();
        tally["failed"] = m_tally.Failed();
        tally["refused"] = m_tally.Refused();
        tally["skipped"] = m_tally.Skipped();
        Json line = Json::object();
        line["time"] = UtcNow();
        line["tally"] = std::move(tally);
        line["exit_status"] = abrupt ? InterruptGuard::ExitStatus() : ExitStatus();
        fputs(JsonDocument(line).c_str(), stdout);
        fflush(stdout);
    }

protected:
    int LaneOf(int unit) const override {
        std::lock_guard<std::mutex> lock(m_lanesMutex);
        for (const LaneOfUnit& l : m_lanes) {
            if (l.unit == unit) {
                return l.lane;
            }
        }
        return Console::kNoLane;
    }

    void ShowResult(const PortResult& result) override {
        const std::string time = UtcNow();
        WriteUnitLine(time, result);
        const PortReport& report = result.report;
        if (result.skipped) {
            m_console.Message(time + "  " + report.port.name + "  " + ResultText(result) +
                              ": left alone until it goes away and comes back");
            return;
        }
        ShowResultLine(result, time + "  " + report.port.name + "  " + OrDash(report.serialNumber) +
                                   "  " + OrDash(report.versionBefore) + " -> " +
                                   OrDash(result.versionAfter) + "  " + ResultText(result));
    }

private:
    struct LaneOfUnit {
        int unit;
        int lane;
    };

    void WriteUnitLine(const std::string& time, const PortResult& result) const {
        if (!m_json) {
            return;
        }
        Json line = Json::object();
        line["time"] = time;
        const Json port = PortJson(result);
        for (const auto& [key, value] : port.items()) {
            line[key] = value;
        }
        fputs(JsonDocument(line).c_str(), stdout);
        fflush(stdout);
    }

    const bool m_json;
    mutable std::mutex m_lanesMutex;
    std::vector<LaneOfUnit> m_lanes;
    RunTally m_tally;
};

std::string WatchedText(const CliOptions& options) {
    if (options.ports.empty()) {
        return "every serial port";
    }
    std::string text;
    for (const std::string& port : options.ports) {
        text += (text.empty() ? "" : ", ") + port;
    }
    return text;
}

}  // namespace

int WatchCommand(const CliOptions& options, const ChosenFirmware& firmware,
                 const std::string& tempFolder, Console& console) {
    UpdateOptions updateOptions;
    ApplySwitches(options, updateOptions);
    RunnerSettings settings;
    settings.firmware = firmware.source;
    settings.firmwareVersion = firmware.version;
    settings.tempFolder = tempFolder;
    settings.trace = RunTrace(options.trace, options.traceLevel);
    settings.history = RunHistory(options, firmware);

    console.Message("Installing " + firmware.description + ".");
    console.Message("Watching " + WatchedText(options) +
                    " for units; Ctrl-C, SIGTERM or SIGHUP ends the watch.");
    WatchView view(console, firmware.imageBytes, options.json);
    WatchedPorts source(options.ports, console);
    // A trace writes to the terminal on its own: the lanes are then plain lines.
    console.BeginLanes({}, !settings.trace.sink);
    view.ShowTally();
    {
        PortRunner runner(updateOptions, settings, view);
        runner.Watch(source);
    }
    console.EndLanes();
    console.Message("The watch ended: " + view.Tally().Text() + ".");
    view.WriteTallyLine(false);
    return view.ExitStatus();
}

}  // namespace cli
