// An update interrupted anywhere is repaired by the next one. Each case cuts an update
// of a unit that runs older firmware at one point of the run, switches the unit off and
// on, and runs the update again: the unit must then hold and run the carried firmware.
// The points are taken from the record of one uninterrupted update. The long loop over
// random points is bench/RecoveryLoop.cpp.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "tests/update/RecoveryHarness.h"

namespace {

using recovery::Cut;
using Record = std::vector<sim::Event>;

struct CutCase {
    const char* name;
    Cut kind;
    // Where the cut aims, from the reference record (bytes received, percent or ms).
    std::function<long(const Record&)> at;
    // The cut run itself ends, and as a failure (the front ends then tell its code).
    bool cutRunFails = true;
};

long FirstSectorZeroErase(const Record& r) {
    return recovery::RxOfFirst(r, "erased", "first", 0);
}
long LastSectorZeroErase(const Record& r) {
    return recovery::RxOfLast(r, "erased", "first", 0);
}
long SectorZeroCopied(const Record& r) {
    return recovery::RxOfFirst(r, "copied", "flash", 0);
}
long MiddleOfTheSectors(const Record& r) {
    return (recovery::RxOfFirst(r, "erased", "first", 1) + LastSectorZeroErase(r)) / 2;
}
// The Go that starts the new code.
long Go(const Record& r) {
    long rx = -1;
    for (const auto& event : r) {
        if (event.type == "go") {
            rx = static_cast<long>(event.Number("rx"));
        }
    }
    return rx;
}

class Recovery : public testing::TestWithParam<CutCase> {
protected:
    static void SetUpTestSuite() {
        s_reference = std::make_unique<Record>(recovery::ReferenceRecord());
    }
    static void TearDownTestSuite() { s_reference.reset(); }

    static std::unique_ptr<Record> s_reference;
};

std::unique_ptr<Record> Recovery::s_reference;

TEST_P(Recovery, TheNextRunRepairsTheUnit) {
    ASSERT_FALSE(s_reference->empty()) << "the uninterrupted reference update failed";
    const CutCase& c = GetParam();
    long at = c.at(*s_reference);
    ASSERT_GT(at, 0) << "the reference record has no such point";
    recovery::Repair result = recovery::InterruptAndRepair({c.kind, at});
    if (c.cutRunFails) {
        EXPECT_FALSE(result.cut.Succeeded()) << result.Describe();
    }
    EXPECT_TRUE(result.Repaired())
        << recovery::CutName(c.kind) << " at " << at << ": " << result.Describe();
}

INSTANTIATE_TEST_SUITE_P(
    CutPoints, Recovery,
    testing::Values(
        CutCase{"PowerLossAtTheSwitchOver", Cut::PowerLoss,
                [](const Record& r) { return recovery::RxOfCommand(r, "FLASHSTARTUPDATE"); }},
        CutCase{"PowerLossAtTheFirstErase", Cut::PowerLoss, FirstSectorZeroErase},
        CutCase{"PowerLossInTheMiddleOfTheSectors", Cut::PowerLoss, MiddleOfTheSectors},
        CutCase{"CablePulledInTheMiddleOfTheSectors", Cut::CablePull, MiddleOfTheSectors},
        CutCase{"PowerLossAtSectorZerosOwnErase", Cut::PowerLoss, LastSectorZeroErase},
        CutCase{"PowerLossWhileSectorZeroIsWritten", Cut::PowerLoss,
                [](const Record& r) { return SectorZeroCopied(r) - 1000; }},
        CutCase{"PowerLossRightAfterSectorZerosCopy", Cut::PowerLoss, SectorZeroCopied},
        // The Go is sent without waiting for an answer: that run ends as a success.
        CutCase{"PowerLossAtTheGo", Cut::PowerLoss, Go, false},
        CutCase{"CancelInTheMiddle", Cut::Cancel, [](const Record&) { return 40L; }},
        // The resident boot loader's watchdog restarts the unit half a second into the
        // handover: in the middle of an unpaced transfer.
        CutCase{"WatchdogDuringTheTransfer", Cut::Watchdog, [](const Record&) { return 500L; }}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
