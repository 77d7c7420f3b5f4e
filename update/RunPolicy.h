#pragma once
// How a run over many ports judges each one and the whole: the result word, which ports
// are passed over (skipped), which codes are worth quoting to the factory, the tally and
// whether the run as a whole went well. Every front end judges by these and only draws.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "update/UpdateSequence.h"

// How the ports of a run were chosen; it decides which ports may be passed over.
enum class RunMode {
    Named,  // the ports the user named: each must succeed
    Auto,   // every listed port: one without an instrument is passed over
    Watch,  // every port that arrives: as auto mode, one arrival at a time
};

// What became of one port, judged.
struct PortResult {
    PortReport report;
    UpdateResult result = UpdateResult::Failed;
    // A port where no instrument could be reached, in auto mode or the watch: it is
    // listed, and neither fails nor carries the run.
    bool skipped = false;
    std::string versionAfter;  // empty when not known
};

// The result word of a port's report: by its outcome's kind, and a success of a read is
// a read, not a programming.
UpdateResult ResultOfReport(const PortReport& report);

// The report judged in its mode; firmwareVersion is what a programmed unit then runs.
PortResult JudgeReport(const PortReport& report, RunMode mode, const std::string& firmwareVersion);

// A port the run did not reach because it was cancelled first.
PortResult NotReached(const platform::PortInfo& port);

// The code a user can quote to the factory ("EC <code>"), where there is one: none for
// success, for an outcome the sequence told in words, or for the stand-in that an
// exception leaves (its number means nothing to the factory).
std::optional<uint32_t> QuotedCode(const Outcome& outcome);

// The result word with what goes with it: "programmed", "skipped, no-instrument",
// "failed (EC 4102)".
std::string ResultText(const PortResult& result);

// A unit programmed through its resident boot loader answers nothing until that boot
// loader's watchdog restarts it; the user is told so, with the whole seconds left:
// "The unit restarts by itself in about 9 s.". Empty when the new code started at once.
std::string RestartNotice(const PortReport& report);

// Programmed, already up to date, or passed over: nothing for the user to do.
bool EndedWell(const PortResult& result);

// The ports of a run as they end, counted, and the run judged by them.
class RunTally {
public:
    void Add(const PortResult& result);

    int Programmed() const { return m_programmed; }
    int UpToDate() const { return m_upToDate; }
    // Refused: another family, model or flash layout, or a newer build left alone.
    int Refused() const { return m_refused; }
    int Failed() const { return m_failed; }
    int Skipped() const { return m_skipped; }
    int Read() const { return m_read; }

    // At least one port counts and every one that counts ended well. With
    // emptyIsWell, a run where no port counted (a watch that saw no unit) went well too.
    bool AllWell(bool emptyIsWell = false) const;
    // A port that counts where nothing answered, or a run whose every port was passed
    // over for lack of an answer: a unit may be there and not answering.
    bool NoInstrumentReached() const;
    // A port that counts failed after its unit was reached (it identified itself, or a
    // boot loader answered): the unit may be waiting in its boot loader.
    bool UnitMayWaitInBootLoader() const { return m_failedReached > 0; }
    // "2 programmed, 1 up-to-date, 0 failed, 1 refused", and ", 1 read" where units were
    // read
    std::string Text() const;

private:
    int m_programmed = 0;
    int m_upToDate = 0;
    int m_refused = 0;
    int m_failed = 0;
    int m_skipped = 0;
    int m_read = 0;
    int m_silentCounted = 0;  // counted ports where nothing answered
    int m_silentSkipped = 0;  // passed-over ports where nothing answered
    int m_failedReached = 0;  // counted failures after the unit was reached
};
