#include "update/PortRunner.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/Deadline.h"
#include "platform/Signals.h"

namespace {

// How often the runner looks while units are in progress: their bars move smoothly, and
// a request to stop is passed on at once. The dialog polls every 250 ms.
constexpr int kBusyLookMs = 100;
// How often an idle watch looks at the ports where no descriptor tells of a change (a
// path that comes into existence, Windows' port list), and at a request to stop.
constexpr int kIdleLookMs = 1000;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               platform::MonotonicClock::now().time_since_epoch())
        .count();
}

}  // namespace

void ConfigureSequence(UpdateSequence& sequence, const RunnerSettings& settings,
                       std::vector<platform::PortInfo> listed, int selectedNumber, bool tagTrace) {
    if (!settings.tempFolder.empty()) {
        sequence.SetTempFolder(settings.tempFolder);
    }
    sequence.SetPorts(std::move(listed), selectedNumber);
    sequence.SetFirmware(settings.firmware);
    sequence.SetTrace(settings.trace, tagTrace);
    sequence.SetHistory(settings.history);
    sequence.SetFlashWork(settings.flash);
}

// The sequence's words go to the view with the unit's number; the progress is looked at
// before every message, so that a message never overtakes the progress that led to it.
class PortRunner::UnitUi : public UpdateUi {
public:
    UnitUi(const RunState& state, RunnerView& view, int unit)
        : m_state(state), m_view(view), m_unit(unit) {}

    void PollProgress() {
        std::lock_guard<std::mutex> lock(m_mutex);
        const int percent = m_state.progressPercent.load();
        if (percent != m_lastPercent) {
            m_lastPercent = percent;
            m_view.Progress(m_unit, percent);
        }
    }

    // Nobody closes a message here: the view shows it as it comes.
    void ShowMessage(const std::string&) override {}
    void MessageReported(const std::string& text) override {
        PollProgress();
        m_view.Message(m_unit, text);
    }
    // Every message passes the status line too; only the steps between messages are
    // followed here.
    void StepStatus(const std::string& text) override {
        PollProgress();
        m_view.Status(m_unit, text);
    }

private:
    std::mutex m_mutex;
    const RunState& m_state;
    RunnerView& m_view;
    const int m_unit;
    int m_lastPercent = -1;
};

// One port's run: its state, its sequence and the thread it runs on.
struct PortRunner::Unit {
    Unit(int number, const platform::PortInfo& p, RunMode m, UpdateOptions& options,
         RunnerView& view)
        : id(number), port(p), mode(m), ui(state, view, number), sequence(state, options, ui) {}

    const int id;
    platform::PortInfo port;
    const RunMode mode;
    RunState state;
    UnitUi ui;
    UpdateSequence sequence;
    std::thread worker;
    std::string notStarted;  // why no thread could be started; empty when one runs
};

// A port the watch has seen, by its device path, until it goes away.
struct PortRunner::Present {
    platform::PortInfo port;
    int64_t dueMs = 0;   // when it will have settled
    bool begun = false;  // its one attempt has begun (and may have ended)
    int unit = -1;       // the unit of the attempt while it runs
    bool gone = false;   // went away while its unit ran
};

PortRunner::PortRunner(UpdateOptions& options, RunnerSettings settings, RunnerView& view)
    : m_options(options), m_settings(std::move(settings)), m_view(view) {
    // Without the pipe the runner still looks at its units at every interval.
    (void)m_wake.Open();
}

PortRunner::~PortRunner() {
    CancelAll();
    for (auto& unit : m_units) {
        if (unit->worker.joinable()) {
            unit->worker.join();
        }
    }
}

PortRunner::Unit& PortRunner::Begin(const platform::PortInfo& port, RunMode mode, bool tagTrace) {
    const int id = m_nextUnit++;
    platform::PortInfo own = port;
    // The sequence reads 0 as "<Auto>"; a port the watch found has no number of its own.
    if (own.number == 0) {
        own.number = id + 1;
    }
    auto unit = std::make_unique<Unit>(id, own, mode, m_options, m_view);
    ConfigureSequence(unit->sequence, m_settings, {own}, own.number, tagTrace);
    m_units.push_back(std::move(unit));
    m_view.UnitBegins(id, own);
    Start(*m_units.back());
    return *m_units.back();
}

// The worker must not take a request to stop: the runner's thread looks at those, and a
// signal landing in a worker would only interrupt its port I/O. A thread the system will
// not start leaves its port not updated; the others go on.
void PortRunner::Start(Unit& unit) {
    platform::SignalBlock block(
        {platform::Signal::Interrupt, platform::Signal::Terminate, platform::Signal::HangUp});
    unit.state.busy = true;
    try {
        unit.worker = std::thread([this, &unit] {
            UpdateSequence::UpdateWorker(&unit.sequence);
            m_wake.Wake();
        });
    } catch (const std::system_error& error) {
        unit.state.busy = false;
        unit.notStarted = std::string("Could not start a thread for this port (") + error.what() +
                          "); it was not updated.";
        m_view.UnitNotStarted(unit.id, unit.port, unit.notStarted);
    }
}

// The unit's one report judged; a run that an exception ended before its report began,
// or that never started, fails with what is known.
void PortRunner::End(Unit& unit) {
    if (unit.worker.joinable()) {
        unit.worker.join();
    }
    unit.ui.PollProgress();
    PortReport report;
    if (!unit.sequence.Reports().empty()) {
        report = unit.sequence.Reports().front();
    } else {
        report.port = unit.port;
        report.outcome = Outcome::StoppedUnexpectedly();
        if (!unit.notStarted.empty()) {
            report.messages.push_back(unit.notStarted);
        }
    }
    PortResult result = JudgeReport(report, unit.mode, m_settings.firmwareVersion);
    // A station's operator takes a unit off the line when it is done: one that is still
    // silent until its watchdog restarts it is not, yet.
    const int64_t restart = report.restartInSeconds;
    if (unit.mode == RunMode::Watch && result.result == UpdateResult::Programmed && restart > 0) {
        m_restarting.push_back({unit.id, result, NowMs() + restart * 1000, restart});
        m_view.UnitRestarting(unit.id, result, restart);
        return;
    }
    Conclude(unit.id, result);
}

void PortRunner::Conclude(int unit, const PortResult& result) {
    m_tally.Add(result);
    m_ended.push_back({unit, result});
    m_view.UnitEnded(unit, result);
}

int64_t PortRunner::FinishRestarts(int64_t nowMs, bool all) {
    int64_t nextMs = -1;
    for (auto it = m_restarting.begin(); it != m_restarting.end();) {
        if (all || it->dueMs <= nowMs) {
            const Restart done = *it;
            it = m_restarting.erase(it);
            Conclude(done.unit, done.result);
            continue;
        }
        // Whole seconds left, rounded up: "1 s" until it is due.
        const int64_t left = (it->dueMs - nowMs + 999) / 1000;
        if (left != it->secondsShown) {
            it->secondsShown = left;
            m_view.UnitRestarting(it->unit, it->result, left);
        }
        const int64_t changeMs = it->dueMs - (left - 1) * 1000;
        nextMs = nextMs < 0 ? changeMs : std::min(nextMs, changeMs);
        ++it;
    }
    return nextMs;
}

bool PortRunner::Restarting(int unit) const {
    return std::any_of(m_restarting.begin(), m_restarting.end(),
                       [unit](const Restart& r) { return r.unit == unit; });
}

bool PortRunner::AnyBusy() const {
    return std::any_of(m_units.begin(), m_units.end(),
                       [](const auto& unit) { return unit->state.busy.load(); });
}

void PortRunner::CancelAll() {
    for (auto& unit : m_units) {
        unit->state.cancelRequested = true;
    }
}

void PortRunner::ReapEnded() {
    for (auto it = m_units.begin(); it != m_units.end();) {
        Unit& unit = **it;
        if (unit.state.busy.load()) {
            unit.ui.PollProgress();
            ++it;
            continue;
        }
        End(unit);
        it = m_units.erase(it);
    }
}

void PortRunner::Rest(int fd, int timeoutMs) {
    // A signal that ends the wait early is looked at by the caller, as any wake-up. This
    // thread looks for requests to stop between its rests, so it hears them while it
    // rests whatever its mask.
    (void)m_wake.Wait({fd, false}, platform::Deadline(std::chrono::milliseconds(timeoutMs)),
                      platform::WakePipe::StopRequests::Heard);
}

bool PortRunner::Follow() {
    bool keepGoing = true;
    while (!m_units.empty()) {
        ReapEnded();
        if (m_units.empty()) {
            break;
        }
        // Asked on every look, also after a stop: the view may end the process at once
        // on a second request.
        if (!m_view.KeepGoing(*this)) {
            keepGoing = false;
        }
        if (!keepGoing) {
            // Each unit still ends its port's programming with the Go command, so the
            // runner waits for all of them.
            CancelAll();
        }
        Rest(-1, kBusyLookMs);
    }
    return keepGoing;
}

std::vector<PortResult> PortRunner::InOrder() const {
    std::vector<Ended> ended = m_ended;
    std::stable_sort(ended.begin(), ended.end(),
                     [](const Ended& a, const Ended& b) { return a.unit < b.unit; });
    std::vector<PortResult> results;
    for (const Ended& e : ended) {
        results.push_back(e.result);
    }
    return results;
}

std::vector<PortResult> PortRunner::RunInTurn(const std::vector<platform::PortInfo>& ports,
                                              RunMode mode) {
    m_waiting = ports;
    bool keepGoing = true;
    while (!m_waiting.empty()) {
        keepGoing = keepGoing && m_view.KeepGoing(*this);
        if (!keepGoing) {
            break;
        }
        const platform::PortInfo port = m_waiting.front();
        m_waiting.erase(m_waiting.begin());
        Begin(port, mode, false);
        keepGoing = Follow();
    }
    // After a cancel every port asked for is accounted for: those not reached say so.
    for (const platform::PortInfo& port : m_waiting) {
        PortResult result = NotReached(port);
        m_tally.Add(result);
        const int id = m_nextUnit++;
        m_ended.push_back({id, result});
        m_view.UnitEnded(id, result);
    }
    m_waiting.clear();
    return InOrder();
}

std::vector<PortResult> PortRunner::RunTogether(const std::vector<platform::PortInfo>& ports,
                                                RunMode mode) {
    for (const platform::PortInfo& port : ports) {
        Begin(port, mode, true);
    }
    Follow();
    return InOrder();
}

std::vector<PortResult> PortRunner::SoFar() const {
    std::vector<Ended> known = m_ended;
    for (const Restart& r : m_restarting) {
        known.push_back({r.unit, r.result});
    }
    for (const auto& unit : m_units) {
        known.push_back({unit->id, NotReached(unit->port)});
    }
    std::stable_sort(known.begin(), known.end(),
                     [](const Ended& a, const Ended& b) { return a.unit < b.unit; });
    std::vector<PortResult> results;
    for (const Ended& e : known) {
        results.push_back(e.result);
    }
    for (const platform::PortInfo& port : m_waiting) {
        results.push_back(NotReached(port));
    }
    return results;
}

// A port that is there now and was not before is an arrival; one that has gone is
// forgotten (once its unit has ended), so that its return is an arrival again.
void PortRunner::LookAround(ArrivalSource& source, std::vector<Present>& present, int64_t nowMs) {
    std::vector<platform::PortInfo> inUse;
    for (const Present& p : present) {
        if (p.unit >= 0) {
            inUse.push_back(p.port);
        }
    }
    const std::vector<platform::PortInfo> now = source.Present(inUse);
    auto isThere = [&now](const Present& p) {
        return std::any_of(now.begin(), now.end(), [&p](const platform::PortInfo& port) {
            return port.devicePath == p.port.devicePath;
        });
    };
    for (auto it = present.begin(); it != present.end();) {
        if (isThere(*it)) {
            // A restarting unit's port may go and come back with the unit: it is the
            // same unit.
            if (it->gone && Restarting(it->unit)) {
                it->gone = false;
            }
            ++it;
            continue;
        }
        if (it->unit >= 0) {
            it->gone = true;  // its unit fails on its own; the port is forgotten when it ends
            ++it;
            continue;
        }
        if (it->begun) {
            m_view.Departed(it->port);
        }
        it = present.erase(it);
    }
    for (const platform::PortInfo& port : now) {
        const bool known = std::any_of(present.begin(), present.end(), [&port](const Present& p) {
            return p.port.devicePath == port.devicePath;
        });
        if (!known) {
            present.push_back({port, nowMs + kSettleMs});
        }
    }
}

void PortRunner::StartDue(std::vector<Present>& present, int64_t nowMs) {
    for (Present& p : present) {
        if (!p.begun && p.dueMs <= nowMs) {
            p.begun = true;
            p.unit = Begin(p.port, RunMode::Watch, true).id;
        }
    }
}

std::vector<PortResult> PortRunner::Watch(ArrivalSource& source) {
    std::vector<Present> present;
    // Ports there at the start have settled long ago.
    LookAround(source, present, NowMs());
    for (Present& p : present) {
        p.dueMs = NowMs();
    }
    int64_t nextLookMs = NowMs() + kIdleLookMs;
    bool wasBusy = true;
    while (m_view.KeepGoing(*this)) {
        StartDue(present, NowMs());
        const std::size_t before = m_ended.size();
        ReapEnded();
        const int64_t restartChangeMs = FinishRestarts(NowMs(), false);
        // A port whose unit has ended is left alone until it goes away; one that went
        // while its unit ran is forgotten now.
        for (std::size_t i = before; i < m_ended.size(); ++i) {
            auto it = std::find_if(present.begin(), present.end(),
                                   [&](const Present& p) { return p.unit == m_ended[i].unit; });
            if (it == present.end()) {
                continue;
            }
            it->unit = -1;
            if (it->gone) {
                m_view.Departed(it->port);
                present.erase(it);
            }
        }
        const bool busy = !m_units.empty();
        if (!busy && m_restarting.empty() && wasBusy) {
            m_view.Idle();
        }
        wasBusy = busy || !m_restarting.empty();
        // Idle, the runner sleeps until the source stirs, a unit ends, a port settles,
        // a restart's seconds change or the next slow look is due; a signal ends the
        // sleep too.
        int64_t wakeMs = busy ? NowMs() + kBusyLookMs : nextLookMs;
        if (restartChangeMs >= 0) {
            wakeMs = std::min(wakeMs, restartChangeMs);
        }
        for (const Present& p : present) {
            if (!p.begun) {
                wakeMs = std::min(wakeMs, p.dueMs);
            }
        }
        Rest(source.Fd(), static_cast<int>(std::max<int64_t>(0, wakeMs - NowMs())));
        const bool stirred = source.Fd() >= 0 && source.Drain();
        if (stirred || NowMs() >= nextLookMs) {
            LookAround(source, present, NowMs());
            nextLookMs = NowMs() + kIdleLookMs;
        }
    }
    // Ending cancels the units in progress; each hands its unit back with its Go. A
    // unit waiting for its restart was programmed, and restarts whether watched or not.
    CancelAll();
    Follow();
    FinishRestarts(NowMs(), true);
    std::vector<PortResult> results;
    for (const Ended& e : m_ended) {
        results.push_back(e.result);
    }
    return results;
}
