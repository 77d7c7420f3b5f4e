// The outcome's code table: every kind with the code users quote, the details that go
// with it, and what telling the user changes.

#include "outcome/Outcome.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace {

using platform::SerialError;
using platform::SerialFault;

// A failure as the serial device sorts it; the code is only carried along.
SerialError PortError(SerialFault fault, std::errc code) {
    // The code lands in the generic category, and comparisons of error codes take the category
    // into account as well as the number.
    return SerialError{fault, std::make_error_code(code)};
}

// One sample for each way the device can sort a failure. Held and denied lead to kinds of their
// own, while gone and other share PortNotOpened.
const SerialError kHeld = PortError(SerialFault::Held, std::errc::device_or_resource_busy);
const SerialError kDenied = PortError(SerialFault::Denied, std::errc::permission_denied);
const SerialError kGone = PortError(SerialFault::Gone, std::errc::no_such_file_or_directory);
const SerialError kOther = PortError(SerialFault::Other, std::errc::invalid_argument);

// One row of the table: an outcome as its factory makes it, with the kind and code it must carry.
struct KindCase {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters and digits only.
    const char* name;
    Outcome outcome;
    OutcomeKind kind;
    // Unsigned because 0xBABEFACE is 3133078222, beyond the 2147483647 that a signed 32-bit number
    // can hold.
    uint32_t code;
};

// The code of a refusal is built from the step and the chip's status: the step gives the upper
// part and the status fills the low byte. Erase with status 255 gives 0x1300 + 0xFF = 0x13FF, and
// Unlock with 16 gives 0x1100 + 0x10 = 0x1110. Copy and Compare share 0x1600, so 0x1609 and 0x160A
// differ here only by their status. The plain codes from 4096 to 4110 (0x1000 to 0x100E) stay
// below the refusals, which start at 0x1100.
std::vector<KindCase> KindCases() {
    // Kind and code do not map one to one. The three port kinds all carry 256, while the single
    // kind NoAnswer has five codes, chosen by the step that got no answer. A new kind needs a row
    // here, since the name check further down also sees only what this table lists.
    return {
        {"Ok", Outcome::Success(), OutcomeKind::Ok, 0},
        {"Cancelled", Outcome::Cancelled(), OutcomeKind::Cancelled, 4102},
        {"EchoMismatch", Outcome::EchoMismatch(), OutcomeKind::EchoMismatch, 4102},
        {"PortBusy", Outcome::PortFailed(kHeld), OutcomeKind::PortBusy, 256},
        {"PortDenied", Outcome::PortFailed(kDenied), OutcomeKind::PortDenied, 256},
        {"PortMissing", Outcome::PortFailed(kGone), OutcomeKind::PortNotOpened, 256},
        {"PortNotConfigured", Outcome::PortFailed(kOther), OutcomeKind::PortNotOpened, 256},
        {"NoSync", Outcome::NoSync(), OutcomeKind::NoSync, 4097},
        {"NoWatchdogAck", Outcome::NoAnswer(IspStep::Watchdog), OutcomeKind::NoAnswer, 4096},
        {"NoSyncConfirm", Outcome::NoAnswer(IspStep::SyncConfirm), OutcomeKind::NoAnswer, 4098},
        {"NoOscillatorAck", Outcome::NoAnswer(IspStep::Oscillator), OutcomeKind::NoAnswer, 4099},
        {"NoBootCodeVersion", Outcome::NoAnswer(IspStep::BootCodeVersion), OutcomeKind::NoAnswer,
         4100},
        {"NoPartId", Outcome::NoAnswer(IspStep::PartId), OutcomeKind::NoAnswer, 4101},
        {"BlockChecksum", Outcome::ChecksumNotAcknowledged(IspStep::BlockChecksum),
         OutcomeKind::ChecksumNotAcknowledged, 4103},
        {"WriteChecksum", Outcome::ChecksumNotAcknowledged(IspStep::WriteChecksum),
         OutcomeKind::ChecksumNotAcknowledged, 4104},
        {"TooLarge", Outcome::TooLarge(512), OutcomeKind::TooLarge, 4105},
        {"UnknownPart", Outcome::UnknownPart(), OutcomeKind::UnknownPart, 4106},
        {"NoHandover", Outcome::NoHandover(), OutcomeKind::NoHandover, 4107},
        {"UnlockRefused", Outcome::Refused(IspStep::Unlock, 16), OutcomeKind::Refused, 0x1110},
        {"PrepareRefused", Outcome::Refused(IspStep::Prepare, 0), OutcomeKind::Refused, 0x1200},
        {"EraseRefused", Outcome::Refused(IspStep::Erase, 255), OutcomeKind::Refused, 0x13FF},
        {"WriteRefused", Outcome::Refused(IspStep::Write, 6), OutcomeKind::Refused, 0x1406},
        {"CopyPrepareRefused", Outcome::Refused(IspStep::CopyPrepare, 9), OutcomeKind::Refused,
         0x1509},
        {"CopyRefused", Outcome::Refused(IspStep::Copy, 9), OutcomeKind::Refused, 0x1609},
        {"CompareRefused", Outcome::Refused(IspStep::Compare, 10), OutcomeKind::Refused, 0x160A},
        {"GoRefused", Outcome::Refused(IspStep::Go, 13), OutcomeKind::Refused, 0x170D},
        {"ReadRefused", Outcome::Refused(IspStep::Read, 19), OutcomeKind::Refused, 0x1813},
        {"ReadFailed", Outcome::ReadFailed(), OutcomeKind::ReadFailed, 4108},
        {"VerifyMismatch", Outcome::VerifyMismatch(0x1FFC), OutcomeKind::VerifyMismatch, 4109},
        {"BackupFailed", Outcome::BackupFailed(std::make_error_code(std::errc::no_space_on_device)),
         OutcomeKind::BackupFailed, 4110},
        {"ImageCannotOpen", Outcome::ImageFailed(kIspLoadCannotOpen), OutcomeKind::ImageUnreadable,
         6},
        {"ImageNoLength", Outcome::ImageFailed(kIspLoadNoLength), OutcomeKind::ImageUnreadable, 7},
        {"ImageMissingStart", Outcome::ImageFailed(kIspLoadMissingStart),
         OutcomeKind::ImageUnreadable, 8},
        {"ImageOutOfRange", Outcome::ImageFailed(kIspLoadOutOfRange), OutcomeKind::ImageUnreadable,
         9},
        {"ImageOutOfMemory", Outcome::ImageFailed(kIspLoadOutOfMemory), OutcomeKind::OutOfMemory,
         10},
        {"NoInstrument", Outcome::ReportedAs(OutcomeKind::NoInstrument), OutcomeKind::NoInstrument,
         0xBABEFACE},
        {"RejectedModel", Outcome::ReportedAs(OutcomeKind::RejectedModel),
         OutcomeKind::RejectedModel, 0xBABEFACE},
        {"RejectedFlashType", Outcome::ReportedAs(OutcomeKind::RejectedFlashType),
         OutcomeKind::RejectedFlashType, 0xBABEFACE},
        {"SlowOrInconsistent", Outcome::ReportedAs(OutcomeKind::SlowOrInconsistent),
         OutcomeKind::SlowOrInconsistent, 0xBABEFACE},
        {"AlreadyCurrent", Outcome::ReportedAs(OutcomeKind::AlreadyCurrent),
         OutcomeKind::AlreadyCurrent, 0xBABEFACE},
        {"NewerBuild", Outcome::ReportedAs(OutcomeKind::NewerBuild), OutcomeKind::NewerBuild,
         0xBABEFACE},
        {"PortNotListed", Outcome::ReportedAs(OutcomeKind::PortNotListed),
         OutcomeKind::PortNotListed, 0xBABEFACE},
        {"StoppedUnexpectedly", Outcome::StoppedUnexpectedly(), OutcomeKind::StoppedUnexpectedly,
         9999},
    };
}

// Holds no state of its own; it turns each row into a separate test, so one wrong row does not
// hide the others.
class OutcomeKinds : public testing::TestWithParam<KindCase> {};

TEST_P(OutcomeKinds, CarryTheirKindAndCode) {
    const KindCase& c = GetParam();
    EXPECT_EQ(c.outcome.kind, c.kind);
    EXPECT_EQ(c.outcome.code, c.code);
    // Success is decided by the kind, and this checks both directions: the Ok row must say yes and
    // the other rows no.
    EXPECT_EQ(c.outcome.IsOk(), c.kind == OutcomeKind::Ok);
    // The flag and the code must agree both ways. A row made by ReportedAs has the flag and the
    // special code, and a row such as NoSync with 4097 has neither.
    EXPECT_EQ(c.outcome.reported, c.code == OUTCOME_ALREADY_REPORTED);
}

// Names the tests after their rows instead of numbering them, as in
// Table/OutcomeKinds.CarryTheirKindAndCode/PortBusy, so that adding a row does not rename the
// others.
INSTANTIATE_TEST_SUITE_P(Table, OutcomeKinds, testing::ValuesIn(KindCases()),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(Outcome, EveryKindHasItsOwnName) {
    std::set<std::string> names;
    // Sets are used because kinds repeat in the table: Refused has nine rows and NoAnswer five,
    // and each must count once.
    for (const KindCase& c : KindCases()) {
        names.insert(OutcomeKindName(c.kind));
    }
    std::set<OutcomeKind> kinds;
    for (const KindCase& c : KindCases()) {
        kinds.insert(c.kind);
    }
    // Two kinds with the same name would leave fewer names than kinds.
    EXPECT_EQ(names.size(), kinds.size());
    // The comparison of sizes alone would still pass if a single kind were called "unknown".
    EXPECT_EQ(names.count("unknown"), 0u);
}

// A cancel and a wrongly echoed data line have always shared 4102; only the kind tells
// which it was.
TEST(Outcome, CancelAndBadEchoShareTheirCodeButNotTheirKind) {
    EXPECT_EQ(Outcome::Cancelled().code, Outcome::EchoMismatch().code);
    // Comparing outcomes therefore looks at more than the code, which is equal here.
    EXPECT_NE(Outcome::Cancelled(), Outcome::EchoMismatch());
}

TEST(Outcome, RefusalNamesTheCommandLetterAndItsStatus) {
    // Pairs a step with the letter of its command. Prepare and CopyPrepare both send 'P', so the
    // letter does not identify the step, and the outcome has to keep the step as well.
    struct Case {
        IspStep step;
        char command;
    };
    for (Case c :
         {Case{IspStep::Unlock, 'U'}, Case{IspStep::Prepare, 'P'}, Case{IspStep::Erase, 'E'},
          Case{IspStep::Write, 'W'}, Case{IspStep::CopyPrepare, 'P'}, Case{IspStep::Copy, 'C'},
          Case{IspStep::Compare, 'M'}, Case{IspStep::Go, 'G'}, Case{IspStep::Read, 'R'}}) {
        // The status is the same for all steps, so the letter and the step are what each round
        // really tests.
        Outcome refused = Outcome::Refused(c.step, 9);
        EXPECT_EQ(refused.command, c.command);
        EXPECT_EQ(refused.status, 9);
        EXPECT_EQ(refused.step, c.step);
    }
}

// Words beyond the code where the code alone leaves the user guessing: an image too large
// for the unit, the chip's code read protection (status 19, on any command it refuses,
// with its own words for a refused read), a read that failed, a verify's first differing
// address, a backup not made and why; other refusals and other kinds have none.
TEST(Outcome, ExplanationWhereTheCodeAloneSaysTooLittle) {
    // The expected text is only a part of the explanation, so the wording around it may change.
    // Neighbouring rows mark the limits: status 19 on Erase is explained and 18 is not. Addresses
    // are filled up to eight hex digits, so 0x1FFC reads 0x00001FFC. A backup failure without a
    // system error leaves out the bracketed reason, and a size of 0 stands for an unknown flash
    // size and gets words without a figure. The reason for a full disk is the system library's own
    // text, so that row depends on its wording.
    const struct {
        Outcome outcome;
        const char* says;  // empty: no explanation
    } cases[] = {
        {Outcome::Refused(IspStep::Erase, 19), "code read protection switched on"},
        {Outcome::Refused(IspStep::Compare, 19), "code read protection switched on"},
        {Outcome::Refused(IspStep::Erase, 18), ""},
        {Outcome::Refused(IspStep::Read, 19), "code read protection refuses reading its flash"},
        {Outcome::Refused(IspStep::Read, 13), ""},
        {Outcome::ReadFailed(), "flash could not be read"},
        {Outcome::VerifyMismatch(0x1FFC), "first at address 0x00001FFC"},
        {Outcome::VerifyMismatch(0x7FFFC), "first at address 0x0007FFFC"},
        {Outcome::BackupFailed(std::make_error_code(std::errc::no_space_on_device)),
         "could not be made (No space left on device); nothing was erased"},
        {Outcome::BackupFailed({}), "could not be made; nothing was erased"},
        {Outcome::TooLarge(512), "this unit's flash (512 KiB)"},
        {Outcome::TooLarge(0), "the flash of any part this program knows"},
        {Outcome::NoSync(), ""},
    };
    for (const auto& c : cases) {
        const std::string explanation = OutcomeExplanation(c.outcome);
        // An empty expectation needs its own branch: searching for an empty string succeeds in any
        // text, so the check below would pass even when an unwanted explanation came back.
        if (std::string(c.says).empty()) {
            EXPECT_TRUE(explanation.empty()) << explanation;
        } else {
            EXPECT_NE(explanation.find(c.says), std::string::npos) << explanation;
        }
    }
}

// How the serial device sorted its failure decides the kind, and so the words a user
// reads; the system's code goes along untouched for diagnostics.
TEST(Outcome, PortFailureFollowsHowTheDeviceSortedIt) {
    // The name is checked along with the kind, because it is the text form of the kind that leaves
    // the program's own types.
    struct Case {
        SerialError error;
        OutcomeKind kind;
        const char* name;
    };
    // Only held and denied get special treatment. The last row, an error with nothing filled in,
    // must still count as a port failure and fall back to the general kind.
    const Case cases[] = {
        {kHeld, OutcomeKind::PortBusy, "port-busy"},
        {kDenied, OutcomeKind::PortDenied, "port-denied"},
        {kGone, OutcomeKind::PortNotOpened, "port-not-opened"},
        {kOther, OutcomeKind::PortNotOpened, "port-not-opened"},
        {SerialError{}, OutcomeKind::PortNotOpened, "port-not-opened"},
    };
    for (const Case& c : cases) {
        // Three rows expect the same kind, so a failure message needs the fault to tell which row
        // it was.
        SCOPED_TRACE(platform::SerialFaultName(c.error.fault));
        Outcome failed = Outcome::PortFailed(c.error);
        EXPECT_EQ(failed.kind, c.kind);
        EXPECT_STREQ(OutcomeKindName(failed.kind), c.name);
        // The code is the same for all faults, which is why the kind and the system error have to
        // carry the difference.
        EXPECT_EQ(failed.code, kIspPortNotOpened);
        EXPECT_EQ(failed.systemError, c.error.code);
        EXPECT_TRUE(failed.IsPortFailure());
        // The word is found in two steps, from the outcome to a result and from the result to its
        // text. Three different kinds end in the same word here.
        EXPECT_STREQ(UpdateResultWord(UpdateResultOf(failed)), "port-unavailable");
        // True because nothing has been reported yet; the same failure after AsReported no longer
        // has a code to quote.
        EXPECT_TRUE(HasProgrammerCode(failed));
    }
    EXPECT_FALSE(Outcome::NoSync().IsPortFailure());
}

// Once the sequence has told the user, the code says so, and the kind and details stay
// for the front ends to decide by.
TEST(Outcome, ReportingKeepsKindAndDetailsAndChangesTheCode) {
    // The port code 256 is replaced here and cannot be read back from the result, so code that
    // needs the cause must go by the kind or the system error.
    Outcome told = Outcome::PortFailed(kHeld).AsReported();
    EXPECT_TRUE(told.reported);
    EXPECT_EQ(told.code, OUTCOME_ALREADY_REPORTED);
    EXPECT_EQ(told.kind, OutcomeKind::PortBusy);
    EXPECT_EQ(told.systemError, kHeld.code);
    // A cancel loses its 4102 in the same way, and only the kind still shows that the user stopped
    // the update.
    Outcome cancelled = Outcome::Cancelled().AsReported();
    EXPECT_EQ(cancelled.kind, OutcomeKind::Cancelled);
    EXPECT_EQ(cancelled.code, OUTCOME_ALREADY_REPORTED);
}

}  // namespace

// The word a user reads for each way a port can end, and whether "EC <code>" goes with
// it: only a code the programmer returned is worth quoting.
TEST(Outcome, ResultWordAndQuotableCodeFollowTheKind) {
    // An outcome with the word it leads to and whether its code may be quoted. The two are
    // independent: "failed" occurs with a quotable code and without one.
    struct Case {
        Outcome outcome;
        const char* word;
        bool quotable;
    };
    // Some outcomes appear in both states: a fresh cancel may be quoted with its 4102, but once
    // reported it keeps the word and loses the code. StoppedUnexpectedly shows that being
    // unreported is not enough, as its 9999 is not quotable either. Both rejected kinds share
    // "refused", whereas a command refused by the chip counts as "failed".
    const Case cases[] = {
        {Outcome::Success(), "programmed", false},
        {Outcome::ReportedAs(OutcomeKind::AlreadyCurrent), "up-to-date", false},
        {Outcome::ReportedAs(OutcomeKind::NewerBuild), "newer-build", false},
        {Outcome::ReportedAs(OutcomeKind::RejectedModel), "refused", false},
        {Outcome::ReportedAs(OutcomeKind::RejectedFlashType), "refused", false},
        {Outcome::ReportedAs(OutcomeKind::NoInstrument), "no-instrument", false},
        {Outcome::ReportedAs(OutcomeKind::SlowOrInconsistent), "failed", false},
        {Outcome::PortFailed(kHeld).AsReported(), "port-unavailable", false},
        {Outcome::PortFailed(kDenied).AsReported(), "port-unavailable", false},
        {Outcome::PortFailed(kGone), "port-unavailable", true},
        {Outcome::ReportedAs(OutcomeKind::PortNotListed), "port-unavailable", false},
        {Outcome::Cancelled(), "cancelled", true},
        {Outcome::Cancelled().AsReported(), "cancelled", false},
        {Outcome::EchoMismatch(), "failed", true},
        {Outcome::NoSync(), "failed", true},
        {Outcome::Refused(IspStep::Prepare, 9), "failed", true},
        {Outcome::Refused(IspStep::Go, 13), "failed", true},
        {Outcome::NoHandover(), "failed", true},
        {Outcome::Refused(IspStep::Read, 19), "failed", true},
        {Outcome::ReadFailed(), "failed", true},
        {Outcome::VerifyMismatch(0x100), "failed", true},
        {Outcome::BackupFailed({}), "failed", true},
        {Outcome::ImageFailed(kIspLoadMissingStart), "failed", true},
        {Outcome::ReportedAs(OutcomeKind::ImageUnreadable), "failed", false},
        {Outcome::StoppedUnexpectedly(), "failed", false},
    };
    for (const Case& c : cases) {
        // Kind and code together tell apart rows of the same kind, such as the two refusals with
        // 0x1209 and 0x170D; the code appears in decimal, here 4617 and 5901.
        SCOPED_TRACE(OutcomeKindName(c.outcome.kind) + std::string(" code ") +
                     std::to_string(c.outcome.code));
        EXPECT_STREQ(UpdateResultWord(UpdateResultOf(c.outcome)), c.word);
        EXPECT_EQ(HasProgrammerCode(c.outcome), c.quotable);
    }
}
