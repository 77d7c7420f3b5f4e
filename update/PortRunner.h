#pragma once
// One runner of many ports for every front end: in turn, all at once, or as units arrive
// (the watch). Each port is a unit of its own, with its own update sequence, run state
// and worker thread; the runner's thread starts them, follows their progress, judges
// each one as it ends (RunPolicy.h) and tells the front end, which only draws.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "isp/IspTrace.h"
#include "platform/PortCatalog.h"
#include "platform/WakePipe.h"
#include "update/RunPolicy.h"
#include "update/UpdateOptions.h"
#include "update/UpdateSequence.h"

// What every unit's sequence is given.
struct RunnerSettings {
    FirmwareSource firmware;
    std::string firmwareVersion;       // what a programmed unit then runs; empty when unknown
    std::string tempFolder;            // for the extracted images; empty: the user's temp folder
    IspTrace trace;                    // the programming runs' debug output
    std::shared_ptr<History> history;  // where each unit's update is recorded; null: nowhere
    FlashWork flash;                   // a read instead of the update, a backup, a verify
};

// Sets a sequence up for a run on the listed ports with the chosen one (0: auto mode),
// as every front end has it. tagTrace: every line of its trace names its port, for when
// several run at once.
void ConfigureSequence(UpdateSequence& sequence, const RunnerSettings& settings,
                       std::vector<platform::PortInfo> listed, int selectedNumber, bool tagTrace);

class PortRunner;

// What the front end draws. A unit is known by a number the runner gives it, from 0 in
// the order the units begin.
class RunnerView {
public:
    virtual ~RunnerView() = default;
    // On the runner's thread.
    virtual void UnitBegins(int /*unit*/, const platform::PortInfo& /*port*/) {}
    // The unit has ended: its result, once, on the runner's thread. Also for a port that
    // a cancel left unreached, and for one whose thread did not start.
    virtual void UnitEnded(int /*unit*/, const PortResult& /*result*/) {}
    // The watch: the unit was programmed through its resident boot loader and answers
    // nothing until that boot loader's watchdog restarts it; it ends (UnitEnded) when
    // its restart is due. Told as the wait begins and again each time the whole seconds
    // left change, on the runner's thread.
    virtual void UnitRestarting(int /*unit*/, const PortResult& /*result*/,
                                int64_t /*secondsLeft*/) {}
    // No thread could be started for the unit: it fails with this reason.
    virtual void UnitNotStarted(int /*unit*/, const platform::PortInfo& /*port*/,
                                const std::string& /*reason*/) {}
    // On the unit's worker thread: the sequence's messages and the steps between them.
    virtual void Message(int /*unit*/, const std::string& /*text*/) {}
    virtual void Status(int /*unit*/, const std::string& /*text*/) {}
    // The programming's percentage when it changed, from either thread, never twice at once
    // for one unit.
    virtual void Progress(int /*unit*/, int /*percent*/) {}
    // On the runner's thread, whenever it looks (at least once a second): false asks every
    // unit in progress to stop (and the watch to end).
    virtual bool KeepGoing(const PortRunner& /*runner*/) { return true; }
    // The watch: a port has gone away; it is a new arrival when it comes back.
    virtual void Departed(const platform::PortInfo& /*port*/) {}
    // The watch waits for the next unit, with every one so far ended.
    virtual void Idle() {}
};

// Where the watch learns of ports.
class ArrivalSource {
public:
    virtual ~ArrivalSource() = default;
    // A descriptor that becomes readable when ports may have come or gone; negative when
    // the system offers none (the runner then looks every second).
    virtual int Fd() const { return -1; }
    // Takes what made the descriptor readable; true when ports may have changed.
    virtual bool Drain() { return false; }
    // The ports present now; ports that lead to one device are listed once. Each port is
    // known by its device path. inUse are the ports units run on: they count as there
    // without a look (on Windows a look opens the port, which would take it from the
    // unit); one that went away meanwhile is found gone at the first look after its unit.
    virtual std::vector<platform::PortInfo> Present(
        const std::vector<platform::PortInfo>& inUse) = 0;
};

class PortRunner {
public:
    PortRunner(UpdateOptions& options, RunnerSettings settings, RunnerView& view);
    ~PortRunner();
    PortRunner(const PortRunner&) = delete;
    PortRunner& operator=(const PortRunner&) = delete;

    // Every port, one after the other, stopping after a cancel; the ports not reached
    // then end as cancelled. Results in the order of the ports.
    std::vector<PortResult> RunInTurn(const std::vector<platform::PortInfo>& ports, RunMode mode);
    // Every port at once. Results in the order of the ports.
    std::vector<PortResult> RunTogether(const std::vector<platform::PortInfo>& ports, RunMode mode);
    // Updates every port that arrives, once per arrival, until the view asks to stop;
    // the units in progress are then cancelled, and each ends as its sequence ends it.
    // A unit that restarts by itself after its programming ends once its restart is due
    // (or when the watch ends, as programmed): until then its port is its own, so that
    // the unit coming back is not a new arrival.
    // The results of every unit seen, in the order they ended.
    std::vector<PortResult> Watch(ArrivalSource& source);

    // What is known now, in the order the units began: the results of the units that
    // ended, those in progress as cancelled, then the ports not begun as cancelled.
    std::vector<PortResult> SoFar() const;
    const RunTally& Tally() const { return m_tally; }

    // How long a port that has just come is left to settle (the device manager sets
    // its permissions and links) before it is opened.
    static constexpr int kSettleMs = 500;

private:
    struct Unit;
    class UnitUi;
    struct Present;
    std::vector<PortResult> InOrder() const;

    Unit& Begin(const platform::PortInfo& port, RunMode mode, bool tagTrace);
    void Start(Unit& unit);
    void End(Unit& unit);
    // The unit's result counted, kept and told.
    void Conclude(int unit, const PortResult& result);
    // Ends the units whose restart is due (every one with all), and tells the others'
    // seconds left when they changed. The time of the next change; -1 when none waits.
    int64_t FinishRestarts(int64_t nowMs, bool all);
    bool Restarting(int unit) const;
    // Waits until a unit ends, the source's descriptor stirs or timeoutMs passes.
    void Rest(int fd, int timeoutMs);
    // Follows the units until none is busy; false when the view asked to stop.
    bool Follow();
    bool AnyBusy() const;
    void CancelAll();
    void ReapEnded();
    void LookAround(ArrivalSource& source, std::vector<Present>& present, int64_t nowMs);
    void StartDue(std::vector<Present>& present, int64_t nowMs);

    UpdateOptions& m_options;
    RunnerSettings m_settings;
    RunnerView& m_view;
    std::vector<std::unique_ptr<Unit>> m_units;  // in progress, or begun and not yet ended
    std::vector<platform::PortInfo> m_waiting;   // asked for and not begun (in turn)
    struct Ended {
        int unit;
        PortResult result;
    };
    std::vector<Ended> m_ended;  // in the order they ended
    // Programmed units of the watch whose resident boot loader restarts them, until it
    // is due (runner's clock, ms) and they end.
    struct Restart {
        int unit;
        PortResult result;
        int64_t dueMs;
        int64_t secondsShown;
    };
    std::vector<Restart> m_restarting;
    RunTally m_tally;
    int m_nextUnit = 0;
    // Woken by each unit as it ends, so that the runner's thread sleeps while nothing
    // happens.
    platform::WakePipe m_wake;
};
