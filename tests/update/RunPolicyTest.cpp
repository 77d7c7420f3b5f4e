// How a run over many ports judges each port and the whole: one table of outcomes in
// each mode, and the run's verdict over mixes of results.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "update/RunPolicy.h"

namespace {

// Only the name varies: "ttyUSB0" gives the path "/dev/ttyUSB0", and the number is 1 for every
// port.
platform::PortInfo Port(const std::string& name) {
    platform::PortInfo port;
    port.number = 1;
    port.name = name;
    port.devicePath = "/dev/" + name;
    return port;
}

// The version before is "3.16.2" while the tests pass "3.17.17" to JudgeReport, so versionAfter
// shows which of the two the verdict took.
PortReport Report(const Outcome& outcome, bool identified) {
    PortReport report;
    report.port = Port("ttyUSB0");
    report.outcome = outcome;
    report.identified = identified;
    report.versionBefore = "3.16.2";
    return report;
}

// A port held by another user of it. The table applies AsReported to it, and no code is quoted for
// those rows.
Outcome Busy() {
    return Outcome::PortFailed(
        {platform::SerialFault::Held, std::make_error_code(std::errc::device_or_resource_busy)});
}

// The outcome, `identified` and the mode are the input; the fields from `text` on are what is
// expected. The label only names the row in a failure message.
struct PolicyCase {
    const char* label;
    Outcome outcome;
    bool identified;
    RunMode mode;
    const char* text;  // ResultText
    bool skipped;
    bool endedWell;
    // Empty when there is no code worth showing; otherwise the same number appears in the text as
    // "(EC n)".
    std::optional<uint32_t> quoted;
    const char* versionAfter;
};

// Rows differ in as little as possible: the three silent ones share outcome and `identified`, so
// the mode alone decides between a failure and a skip. A failed echo and a cancel both quote 4102
// yet read "failed" and "cancelled", so the code alone can't decide the text. A cancel passed
// through AsReported loses its code. The refused copy's 0x1603 is the 5635 of its text.
const PolicyCase kPolicy[] = {
    {"programmed", Outcome::Success(), true, RunMode::Named, "programmed", false, true,
     std::nullopt, "3.17.17"},
    {"up to date", Outcome::ReportedAs(OutcomeKind::AlreadyCurrent), true, RunMode::Auto,
     "up-to-date", false, true, std::nullopt, "3.16.2"},
    {"newer build", Outcome::ReportedAs(OutcomeKind::NewerBuild), true, RunMode::Watch,
     "newer-build", false, false, std::nullopt, ""},
    {"other model", Outcome::ReportedAs(OutcomeKind::RejectedModel), true, RunMode::Watch,
     "refused", false, false, std::nullopt, ""},
    // Only a port where nothing identified itself may be passed over, and only where the
    // user did not name it.
    {"silent, named", Outcome::ReportedAs(OutcomeKind::NoInstrument), false, RunMode::Named,
     "no-instrument", false, false, std::nullopt, ""},
    {"silent, auto", Outcome::ReportedAs(OutcomeKind::NoInstrument), false, RunMode::Auto,
     "skipped, no-instrument", true, true, std::nullopt, ""},
    {"silent, watch", Outcome::ReportedAs(OutcomeKind::NoInstrument), false, RunMode::Watch,
     "skipped, no-instrument", true, true, std::nullopt, ""},
    {"busy, watch", Busy().AsReported(), false, RunMode::Watch, "skipped, port-unavailable", true,
     true, std::nullopt, ""},
    {"busy after identifying, auto", Busy().AsReported(), true, RunMode::Auto, "port-unavailable",
     false, false, std::nullopt, ""},
    // The programmer's codes are worth quoting; the sequence's words and an exception's
    // stand-in are not.
    {"programming failed", Outcome::EchoMismatch(), true, RunMode::Named, "failed (EC 4102)", false,
     false, 4102u, ""},
    {"refused copy", Outcome::Refused(IspStep::Copy, 3), true, RunMode::Watch, "failed (EC 5635)",
     false, false, 0x1603u, ""},
    {"exception", Outcome::StoppedUnexpectedly(), true, RunMode::Named, "failed", false, false,
     std::nullopt, ""},
    {"exception before identifying, watch", Outcome::StoppedUnexpectedly(), false, RunMode::Watch,
     "failed", false, false, std::nullopt, ""},
    {"cancelled while programming", Outcome::Cancelled(), true, RunMode::Watch,
     "cancelled (EC 4102)", false, false, 4102u, ""},
    {"cancelled before the port", Outcome::Cancelled().AsReported(), false, RunMode::Auto,
     "cancelled", false, false, std::nullopt, ""},
};

TEST(RunPolicy, EachOutcomeIsJudgedInItsMode) {
    for (const PolicyCase& c : kPolicy) {
        // "3.17.17" stands for the version an update installs. Only the programmed row expects it
        // afterwards; an up-to-date unit keeps "3.16.2", and the other rows expect an empty
        // string.
        PortResult result = JudgeReport(Report(c.outcome, c.identified), c.mode, "3.17.17");
        EXPECT_EQ(ResultText(result), c.text) << c.label;
        EXPECT_EQ(result.skipped, c.skipped) << c.label;
        EXPECT_EQ(EndedWell(result), c.endedWell) << c.label;
        // Checked on the outcome itself, not on the judged result: whether a code is quoted
        // doesn't depend on the mode or on `identified`.
        EXPECT_EQ(QuotedCode(c.outcome), c.quoted) << c.label;
        EXPECT_EQ(result.versionAfter, c.versionAfter) << c.label;
    }
}

// A read that went well is a read, not a programming, and leaves the unit as it was; one
// that failed is a failure like any other, with its code.
TEST(RunPolicy, AReadIsJudgedAsARead) {
    PortReport read = Report(Outcome::Success(), true);
    // Outcome and `identified` are those of the programmed row above; this flag alone turns the
    // verdict into "read".
    read.readOnly = true;
    PortResult result = JudgeReport(read, RunMode::Named, "3.17.17");
    EXPECT_EQ(ResultText(result), "read");
    EXPECT_TRUE(EndedWell(result));
    // The version from before the run, not the "3.17.17" passed in, because a read installs
    // nothing.
    EXPECT_EQ(result.versionAfter, "3.16.2");
    RunTally tally;
    tally.Add(result);
    EXPECT_TRUE(tally.AllWell());
    // The read count is added at the end when there is one; the tally texts further down, with no
    // reads, stop at "refused".
    EXPECT_EQ(tally.Text(), "0 programmed, 0 up-to-date, 0 failed, 0 refused, 1 read");

    // The same report is judged again with readOnly still set, so this also shows that the flag
    // does not hide a failure.
    read.outcome = Outcome::ReadFailed();
    result = JudgeReport(read, RunMode::Named, "3.17.17");
    EXPECT_EQ(ResultText(result), "failed (EC 4108)");
    EXPECT_FALSE(EndedWell(result));
}

TEST(RunPolicy, APortNotReachedIsCancelledWithNoCode) {
    // Built from the port alone, without a report to judge. The port is carried along, so the
    // result can still be named.
    PortResult result = NotReached(Port("ttyUSB1"));
    EXPECT_EQ(result.report.port.name, "ttyUSB1");
    EXPECT_EQ(ResultText(result), "cancelled");
    EXPECT_FALSE(EndedWell(result));
}

PortResult Judged(const Outcome& outcome, bool identified, RunMode mode) {
    return JudgeReport(Report(outcome, identified), mode, "3.17.17");
}

// One mix of results with the verdicts expected of the whole run. mayWait has a default, so only a
// row that expects true has to give it.
struct TallyCase {
    const char* label;
    std::vector<PortResult> results;
    bool allWell;       // as a run of named or listed ports judges it
    bool watchWell;     // as a watch judges it: no unit at all is no failure
    bool noInstrument;  // worth the power-cycle hint
    const char* text;
    bool mayWait = false;  // a unit reached and then failed: it may wait in its boot loader
};

TEST(RunPolicy, TheRunIsJudgedByEveryPortThatCounts) {
    const PortResult programmed = Judged(Outcome::Success(), true, RunMode::Watch);
    // Each result below stands for one kind of verdict, judged once and then copied into the
    // mixes.
    const PortResult upToDate =
        Judged(Outcome::ReportedAs(OutcomeKind::AlreadyCurrent), true, RunMode::Watch);
    const PortResult refused =
        Judged(Outcome::ReportedAs(OutcomeKind::RejectedModel), true, RunMode::Watch);
    const PortResult newer =
        Judged(Outcome::ReportedAs(OutcomeKind::NewerBuild), true, RunMode::Watch);
    const PortResult failed = Judged(Outcome::EchoMismatch(), true, RunMode::Watch);
    // Judged in Auto mode, where a silent port is passed over: the tally counts it under no
    // heading. The named one below has the same outcome but counts as failed.
    const PortResult skipped =
        Judged(Outcome::ReportedAs(OutcomeKind::NoInstrument), false, RunMode::Auto);
    const PortResult silentNamed =
        Judged(Outcome::ReportedAs(OutcomeKind::NoInstrument), false, RunMode::Named);
    // With nothing counted, a plain run has not gone well but a watch has. An empty run gives no
    // power-cycle hint, while one with only skipped ports does. A programmed unit removes the hint
    // beside a skipped port, but not beside a named silent one. A newer build is counted as
    // refused. The silent and unreached ports count as failed too, yet only the unit that
    // identified itself and then failed may be waiting in its boot loader.
    const TallyCase cases[] = {
        {"nothing at all",
         {},
         false,
         true,
         false,
         "0 programmed, 0 up-to-date, 0 failed, 0 refused"},
        {"only skipped",
         {skipped, skipped},
         false,
         true,
         true,
         "0 programmed, 0 up-to-date, 0 failed, 0 refused"},
        {"programmed beside skipped",
         {skipped, programmed, upToDate},
         true,
         true,
         false,
         "1 programmed, 1 up-to-date, 0 failed, 0 refused"},
        {"one refused",
         {programmed, refused},
         false,
         false,
         false,
         "1 programmed, 0 up-to-date, 0 failed, 1 refused"},
        {"a newer build is left alone, not done",
         {newer},
         false,
         false,
         false,
         "0 programmed, 0 up-to-date, 0 failed, 1 refused"},
        {"one failed",
         {failed, programmed},
         false,
         false,
         false,
         "1 programmed, 0 up-to-date, 1 failed, 0 refused",
         true},
        {"a named silent port",
         {silentNamed, programmed},
         false,
         false,
         true,
         "1 programmed, 0 up-to-date, 1 failed, 0 refused"},
        {"a cancel left a port",
         {programmed, NotReached(Port("ttyUSB1"))},
         false,
         false,
         false,
         "1 programmed, 0 up-to-date, 1 failed, 0 refused"},
    };
    for (const TallyCase& c : cases) {
        // Results add up inside a tally, so each mix needs a new one.
        RunTally tally;
        for (const PortResult& result : c.results) {
            tally.Add(result);
        }
        EXPECT_EQ(tally.AllWell(), c.allWell) << c.label;
        // The argument asks for a watch's verdict. It differs from the plain one only in the first
        // two rows, where no port counted.
        EXPECT_EQ(tally.AllWell(true), c.watchWell) << c.label;
        EXPECT_EQ(tally.NoInstrumentReached(), c.noInstrument) << c.label;
        EXPECT_EQ(tally.Text(), c.text) << c.label;
        EXPECT_EQ(tally.UnitMayWaitInBootLoader(), c.mayWait) << c.label;
    }
}

}  // namespace
