/*
 * Turns the report of one port into a judged result, and adds such results up into a judgement of
 * the run. JudgeReport settles the result word and the skipped flag; ResultText, EndedWell and
 * RunTally::Add go by these two and do not judge the port again. The tally's answers come from its
 * counters alone, so each result has to be added once, before they are asked for.
 */
#include "update/RunPolicy.h"

UpdateResult ResultOfReport(const PortReport& report) {
    const UpdateResult result = UpdateResultOf(report.outcome);
    // Only a success is reworded: a read that failed or was cancelled keeps that word.
    return report.readOnly && result == UpdateResult::Programmed ? UpdateResult::Read : result;
}

// Only a port where no instrument identified itself may be passed over: one that was
// found and then could not be programmed, whatever the reason, fails the run.
PortResult JudgeReport(const PortReport& report, RunMode mode, const std::string& firmwareVersion) {
    PortResult result;
    result.report = report;
    result.result = ResultOfReport(report);
    result.skipped = mode != RunMode::Named && !report.identified &&
                     (result.result == UpdateResult::NoInstrument ||
                      result.result == UpdateResult::PortUnavailable);
    if (result.result == UpdateResult::Programmed) {
        result.versionAfter = firmwareVersion;
    }
    // The unit's firmware was not changed, so the version found before still holds. Other words
    // leave versionAfter empty.
    if (result.result == UpdateResult::UpToDate || result.result == UpdateResult::Read) {
        result.versionAfter = report.versionBefore;
    }
    return result;
}

PortResult NotReached(const platform::PortInfo& port) {
    PortResult result;
    result.report.port = port;
    result.report.outcome = Outcome::Cancelled().AsReported();
    result.result = UpdateResult::Cancelled;
    return result;
}

std::optional<uint32_t> QuotedCode(const Outcome& outcome) {
    if (!HasProgrammerCode(outcome)) {
        return std::nullopt;
    }
    return outcome.code;
}

std::string ResultText(const PortResult& result) {
    std::string text =
        (result.skipped ? "skipped, " : std::string()) + UpdateResultWord(result.result);
    if (std::optional<uint32_t> code = QuotedCode(result.report.outcome)) {
        text += " (EC " + std::to_string(*code) + ")";
    }
    return text;
}

std::string RestartNotice(const PortReport& report) {
    // Negative means that no restart is awaited; 0 still gives a notice.
    if (report.restartInSeconds < 0) {
        return {};
    }
    return "The unit restarts by itself in about " + std::to_string(report.restartInSeconds) +
           " s.";
}

bool EndedWell(const PortResult& result) {
    return result.skipped || result.result == UpdateResult::Programmed ||
           result.result == UpdateResult::UpToDate || result.result == UpdateResult::Read;
}

void RunTally::Add(const PortResult& result) {
    // A port that could not be had is not silent: only NoInstrument counts here.
    const bool silent = result.result == UpdateResult::NoInstrument;
    if (result.skipped) {
        ++m_skipped;
        m_silentSkipped += silent ? 1 : 0;
        // Leaving here keeps a skipped port out of the counters that AllWell sums.
        return;
    }
    m_silentCounted += silent ? 1 : 0;
    switch (result.result) {
        case UpdateResult::Programmed:
            ++m_programmed;
            break;
        case UpdateResult::UpToDate:
            ++m_upToDate;
            break;
        case UpdateResult::Read:
            ++m_read;
            break;
        case UpdateResult::Refused:
        case UpdateResult::NewerBuild:
            ++m_refused;
            break;
        // Not skipped, so counted as a failure of the run: nothing answered on a port
        // that was named, a port that could not be had, a cancel.
        case UpdateResult::NoInstrument:
        case UpdateResult::PortUnavailable:
        case UpdateResult::Failed:
        case UpdateResult::Cancelled: {
            ++m_failed;
            // A boot loader can answer without any instrument having identified itself, so either
            // sign is enough.
            const bool reached = result.report.identified || result.report.reachedBootLoader;
            m_failedReached += reached ? 1 : 0;
            break;
        }
    }
}

bool RunTally::AllWell(bool emptyIsWell) const {
    // Skipped ports are left out: three skipped and none programmed give 0, and emptyIsWell
    // decides.
    const int counted = m_programmed + m_upToDate + m_refused + m_failed + m_read;
    if (counted == 0) {
        return emptyIsWell;
    }
    return m_refused == 0 && m_failed == 0;
}

bool RunTally::NoInstrumentReached() const {
    const int counted = m_programmed + m_upToDate + m_refused + m_failed + m_read;
    // One silent port that counts is enough. Silent skipped ports matter only if nothing counted:
    // two of them beside one programmed unit give false, two alone give true.
    return m_silentCounted > 0 || (m_silentSkipped > 0 && counted == 0);
}

std::string RunTally::Text() const {
    return std::to_string(m_programmed) + " programmed, " + std::to_string(m_upToDate) +
           " up-to-date, " + std::to_string(m_failed) + " failed, " + std::to_string(m_refused) +
           " refused" + (m_read > 0 ? ", " + std::to_string(m_read) + " read" : std::string());
}
