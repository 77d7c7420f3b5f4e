/*
 * Builds, explains and sorts the results of a programming run. The factories go through Make,
 * which sets kind and code; those tied to a boot-loader step take the step's base code, and for a
 * refusal also its command letter, from kSteps. The second half reads a finished Outcome:
 * OutcomeExplanation picks a sentence by kind, step and status, while UpdateResultOf reduces the
 * kind to the few results a user sees. No state is kept between calls: the table is constant and
 * outcomes travel by value.
 */
#include "outcome/Outcome.h"

namespace {

// What each boot-loader step adds to an outcome: its code (the base of a refusal) and
// the letter of its command.
struct StepEntry {
    IspStep step;
    uint32_t code;
    // 0 for the exchanges listed without a letter; Refused copies it into the outcome unchanged.
    char command;
};

// Copy and Compare share one base code, so only the step and the letter (C or M) tell them apart.
// Prepare and CopyPrepare are the reverse: the same letter P, but different codes.
constexpr StepEntry kSteps[] = {
    {IspStep::Watchdog, kIspNoWatchdogAck, 'T'},
    {IspStep::SyncConfirm, kIspNoSyncConfirm, 0},
    {IspStep::Oscillator, kIspNoOscillatorAck, 0},
    {IspStep::BootCodeVersion, kIspNoBootCodeVersion, 'K'},
    {IspStep::PartId, kIspNoPartId, 'J'},
    {IspStep::BlockChecksum, kIspBlockChecksumRefused, 0},
    {IspStep::WriteChecksum, kIspWriteChecksumRefused, 0},
    {IspStep::Unlock, kIspUnlockRefused, 'U'},
    {IspStep::Prepare, kIspPrepareRefused, 'P'},
    {IspStep::Erase, kIspEraseRefused, 'E'},
    {IspStep::Write, kIspWriteRefused, 'W'},
    {IspStep::CopyPrepare, kIspCopyPrepareRefused, 'P'},
    {IspStep::Copy, kIspCopyRefused, 'C'},
    {IspStep::Compare, kIspCopyRefused, 'M'},
    {IspStep::Go, kIspGoRefused, 'G'},
    {IspStep::Read, kIspReadRefused, 'R'},
};

// A step without a row, such as None, yields code 0, which equals kOutcomeOk. A new IspStep
// therefore needs its row in kSteps, or its failures would carry the success code.
StepEntry EntryOf(IspStep step) {
    for (const StepEntry& entry : kSteps) {
        if (entry.step == step) {
            return entry;
        }
    }
    return {IspStep::None, 0, 0};
}

// Every other field keeps its default, so a factory sets only the details its kind uses. That
// matters for operator==, which compares all fields.
Outcome Make(OutcomeKind kind, uint32_t code) {
    Outcome outcome;
    outcome.kind = kind;
    outcome.code = code;
    return outcome;
}

}  // namespace

// PortNotListed is not counted here, although UpdateResultOf groups it with these three as
// PortUnavailable.
bool Outcome::IsPortFailure() const {
    return kind == OutcomeKind::PortBusy || kind == OutcomeKind::PortDenied ||
           kind == OutcomeKind::PortNotOpened;
}

// Works on a copy, so the original keeps its numeric code. Because the kind survives,
// UpdateResultOf gives the same answer before and after, while HasProgrammerCode turns false.
Outcome Outcome::AsReported() const {
    Outcome told = *this;
    told.code = OUTCOME_ALREADY_REPORTED;
    return told;
}

Outcome Outcome::Cancelled() {
    return Make(OutcomeKind::Cancelled, kIspCancelledOrBadEcho);
}

// Any fault other than Held or Denied stays PortNotOpened. All three kinds carry the same code,
// 256, so only the kind and systemError tell a busy port from a denied one.
Outcome Outcome::PortFailed(const platform::SerialError& error) {
    OutcomeKind kind = OutcomeKind::PortNotOpened;
    if (error.fault == platform::SerialFault::Held) {
        kind = OutcomeKind::PortBusy;
    } else if (error.fault == platform::SerialFault::Denied) {
        kind = OutcomeKind::PortDenied;
    }
    Outcome outcome = Make(kind, kIspPortNotOpened);
    outcome.systemError = error.code;
    return outcome;
}

Outcome Outcome::NoSync() {
    return Make(OutcomeKind::NoSync, kIspNoSync);
}

// The code is the step's base with nothing added: PartId gives 4101. For a step such as Erase this
// equals the code of a refusal with status 0, so callers must tell the two apart by kind.
Outcome Outcome::NoAnswer(IspStep step) {
    Outcome outcome = Make(OutcomeKind::NoAnswer, EntryOf(step).code);
    outcome.step = step;
    return outcome;
}

Outcome Outcome::ChecksumNotAcknowledged(IspStep step) {
    Outcome outcome = Make(OutcomeKind::ChecksumNotAcknowledged, EntryOf(step).code);
    outcome.step = step;
    return outcome;
}

// The status is added to the base: Erase refused with status 8 gives 0x1300 + 8 = 0x1308, shown as
// 4872. The bases from Unlock to Read lie 0x100 apart, so even status 255 stays below the next
// one.
Outcome Outcome::Refused(IspStep step, uint8_t status) {
    StepEntry entry = EntryOf(step);
    Outcome outcome = Make(OutcomeKind::Refused, entry.code + status);
    outcome.step = step;
    outcome.command = entry.command;
    outcome.status = status;
    return outcome;
}

Outcome Outcome::EchoMismatch() {
    return Make(OutcomeKind::EchoMismatch, kIspCancelledOrBadEcho);
}

Outcome Outcome::TooLarge(uint32_t flashKiB) {
    Outcome outcome = Make(OutcomeKind::TooLarge, kIspTooLarge);
    outcome.flashKiB = flashKiB;
    return outcome;
}

Outcome Outcome::UnknownPart() {
    return Make(OutcomeKind::UnknownPart, kIspUnknownPart);
}

Outcome Outcome::NoHandover() {
    return Make(OutcomeKind::NoHandover, kIspNoHandover);
}

// The step is set because OutcomeExplanation sends everything with step Read to ReadExplanation.
Outcome Outcome::ReadFailed() {
    Outcome outcome = Make(OutcomeKind::ReadFailed, kIspReadFailed);
    outcome.step = IspStep::Read;
    return outcome;
}

Outcome Outcome::VerifyMismatch(uint32_t address) {
    Outcome outcome = Make(OutcomeKind::VerifyMismatch, kIspVerifyMismatch);
    outcome.address = address;
    return outcome;
}

Outcome Outcome::BackupFailed(std::error_code why) {
    Outcome outcome = Make(OutcomeKind::BackupFailed, kIspBackupFailed);
    outcome.systemError = why;
    return outcome;
}

// The load code is passed on unchanged; only kIspLoadOutOfMemory gets a kind of its own, and any
// other value counts as an unreadable image.
Outcome Outcome::ImageFailed(uint32_t loadCode) {
    return Make(
        loadCode == kIspLoadOutOfMemory ? OutcomeKind::OutOfMemory : OutcomeKind::ImageUnreadable,
        loadCode);
}

// The kind still decides the UpdateResult, but IsReported is true from the start, so no programmer
// code is offered to the user.
Outcome Outcome::ReportedAs(OutcomeKind kind) {
    return Make(kind, OUTCOME_ALREADY_REPORTED);
}

Outcome Outcome::StoppedUnexpectedly() {
    return Make(OutcomeKind::StoppedUnexpectedly, kOutcomeStoppedUnexpectedly);
}

namespace {

// Status 19 (CODE_READ_PROTECTION_ENABLED): the chip's own protection, which no retry
// and no power cycle lifts.
constexpr uint8_t kCodeReadProtectionEnabled = 19;

// Takes four bits at a time from the top, always giving eight digits: 0x1F00 becomes "0x00001F00".
std::string Hex32(uint32_t value) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text = "0x";
    for (int shift = 28; shift >= 0; shift -= 4) {
        text += kDigits[(value >> shift) & 0xFu];
    }
    return text;
}

// The words for the kinds that reading the flash added; empty for every other kind.
std::string ReadExplanation(const Outcome& outcome) {
    if (outcome.kind == OutcomeKind::Refused && outcome.step == IspStep::Read) {
        if (outcome.status == kCodeReadProtectionEnabled) {
            return "The chip's code read protection refuses reading its flash (status 19).";
        }
        // Other statuses of a refused read have no sentence; the caller passes this empty text on.
        return {};
    }
    if (outcome.kind == OutcomeKind::ReadFailed) {
        return "The unit's flash could not be read: its lines or checksums stayed wrong after "
               "every retry, or it stopped answering.";
    }
    if (outcome.kind == OutcomeKind::VerifyMismatch) {
        return "The flash read back differs from what was written, first at address " +
               Hex32(outcome.address) + "; the unit waits in its boot loader.";
    }
    if (outcome.kind == OutcomeKind::BackupFailed) {
        std::string why;
        // An error_code of value 0 tests false, so a backup that failed without a system error
        // gets no empty parentheses.
        if (outcome.systemError) {
            why = " (" + outcome.systemError.message() + ")";
        }
        return "The backup of the unit's flash could not be made" + why + "; nothing was erased.";
    }
    return {};
}

}  // namespace

// The order of the tests decides the wording. Reads go first, so status 19 on a read speaks of
// reading and not of updating. A refused Go comes before the general status 19 test, because by
// then the firmware has been written and saying that the flash cannot be changed would be wrong.
std::string OutcomeExplanation(const Outcome& outcome) {
    if (outcome.step == IspStep::Read || outcome.kind == OutcomeKind::VerifyMismatch ||
        outcome.kind == OutcomeKind::BackupFailed) {
        return ReadExplanation(outcome);
    }
    if (outcome.kind == OutcomeKind::NoHandover) {
        return "The instrument's boot loader did not hand over to the microcontroller's ISP "
               "boot loader: it still answered \"Bootloader\" after every handover.";
    }
    if (outcome.kind == OutcomeKind::Refused && outcome.step == IspStep::Go) {
        return "The firmware was written, but the microcontroller's boot loader refused to start "
               "it (status " +
               std::to_string(outcome.status) + "); the unit waits in its boot loader.";
    }
    // Reached for refused steps other than Read and Go, for example an Erase refused with status
    // 19.
    if (outcome.kind == OutcomeKind::Refused && outcome.status == kCodeReadProtectionEnabled) {
        return "The unit's microcontroller has code read protection switched on (boot loader "
               "status 19, CODE_READ_PROTECTION_ENABLED): it refuses to change its flash, so "
               "this program cannot update the unit, and trying again will not help. Return the "
               "unit to Zanfer service: only an erase of its whole flash lifts the protection.";
    }
    // From here on only TooLarge has words; the remaining kinds get empty text.
    if (outcome.kind != OutcomeKind::TooLarge) {
        return {};
    }
    if (outcome.flashKiB == 0) {
        return "The image is larger than the flash of any part this program knows.";
    }
    return "The image is larger than this unit's flash (" + std::to_string(outcome.flashKiB) +
           " KiB).";
}

// The switch names every kind and has no default, so "unknown" is returned only for a value
// outside the enumeration. The strings go into logs and JSON, so changing one changes what their
// readers see.
const char* OutcomeKindName(OutcomeKind kind) {
    switch (kind) {
        case OutcomeKind::Ok:
            return "ok";
        case OutcomeKind::Cancelled:
            return "cancelled";
        case OutcomeKind::PortBusy:
            return "port-busy";
        case OutcomeKind::PortDenied:
            return "port-denied";
        case OutcomeKind::PortNotOpened:
            return "port-not-opened";
        case OutcomeKind::NoSync:
            return "no-sync";
        case OutcomeKind::NoAnswer:
            return "no-answer";
        case OutcomeKind::Refused:
            return "refused";
        case OutcomeKind::EchoMismatch:
            return "echo-mismatch";
        case OutcomeKind::ChecksumNotAcknowledged:
            return "checksum-not-acknowledged";
        case OutcomeKind::TooLarge:
            return "too-large";
        case OutcomeKind::UnknownPart:
            return "unknown-part";
        case OutcomeKind::NoHandover:
            return "no-handover";
        case OutcomeKind::ReadFailed:
            return "read-failed";
        case OutcomeKind::VerifyMismatch:
            return "verify-mismatch";
        case OutcomeKind::BackupFailed:
            return "backup-failed";
        case OutcomeKind::ImageUnreadable:
            return "image-unreadable";
        case OutcomeKind::OutOfMemory:
            return "out-of-memory";
        case OutcomeKind::NoInstrument:
            return "no-instrument";
        case OutcomeKind::RejectedModel:
            return "rejected-model";
        case OutcomeKind::RejectedFlashType:
            return "rejected-flash-type";
        case OutcomeKind::SlowOrInconsistent:
            return "slow-or-inconsistent";
        case OutcomeKind::AlreadyCurrent:
            return "already-current";
        case OutcomeKind::NewerBuild:
            return "newer-build";
        case OutcomeKind::PortNotListed:
            return "port-not-listed";
        case OutcomeKind::StoppedUnexpectedly:
            return "stopped-unexpectedly";
    }
    return "unknown";
}

// Looks at the kind alone, so codes and statuses play no part. UpdateResult::Read is never
// returned: a plain success maps to Programmed, and a caller that only read the flash must choose
// Read itself.
UpdateResult UpdateResultOf(const Outcome& outcome) {
    switch (outcome.kind) {
        case OutcomeKind::Ok:
            return UpdateResult::Programmed;
        case OutcomeKind::AlreadyCurrent:
            return UpdateResult::UpToDate;
        case OutcomeKind::NewerBuild:
            return UpdateResult::NewerBuild;
        // This Refused means that the unit does not suit the firmware. A command refused by the
        // boot loader, OutcomeKind::Refused, ends as Failed further down.
        case OutcomeKind::RejectedModel:
        case OutcomeKind::RejectedFlashType:
            return UpdateResult::Refused;
        case OutcomeKind::NoInstrument:
            return UpdateResult::NoInstrument;
        case OutcomeKind::PortBusy:
        case OutcomeKind::PortDenied:
        case OutcomeKind::PortNotOpened:
        case OutcomeKind::PortNotListed:
            return UpdateResult::PortUnavailable;
        case OutcomeKind::Cancelled:
            return UpdateResult::Cancelled;
        // Every kind is named, with no default: a new kind must be given its word here,
        // and the compiler's switch warning says so where one is forgotten.
        case OutcomeKind::NoSync:
        case OutcomeKind::NoAnswer:
        case OutcomeKind::Refused:
        case OutcomeKind::EchoMismatch:
        case OutcomeKind::ChecksumNotAcknowledged:
        case OutcomeKind::TooLarge:
        case OutcomeKind::UnknownPart:
        case OutcomeKind::NoHandover:
        case OutcomeKind::ReadFailed:
        case OutcomeKind::VerifyMismatch:
        case OutcomeKind::BackupFailed:
        case OutcomeKind::ImageUnreadable:
        case OutcomeKind::OutOfMemory:
        // Not judged, so neither refused nor found wanting: the update failed.
        case OutcomeKind::SlowOrInconsistent:
        case OutcomeKind::StoppedUnexpectedly:
            break;
    }
    return UpdateResult::Failed;
}

const char* UpdateResultWord(UpdateResult result) {
    switch (result) {
        case UpdateResult::Programmed:
            return "programmed";
        case UpdateResult::UpToDate:
            return "up-to-date";
        case UpdateResult::NewerBuild:
            return "newer-build";
        case UpdateResult::Refused:
            return "refused";
        case UpdateResult::NoInstrument:
            return "no-instrument";
        case UpdateResult::PortUnavailable:
            return "port-unavailable";
        case UpdateResult::Failed:
            return "failed";
        case UpdateResult::Cancelled:
            return "cancelled";
        case UpdateResult::Read:
            return "read";
    }
    // Reached only for a value outside the enumeration; it is then reported as a failure, not as a
    // success.
    return "failed";
}

// An Erase refused with status 8 answers true and can be quoted as EC 4872; after AsReported the
// same outcome answers false. StoppedUnexpectedly is excluded by kind, since its 9999 is a nonzero
// code too.
bool HasProgrammerCode(const Outcome& outcome) {
    return !outcome.IsOk() && !outcome.IsReported() &&
           outcome.kind != OutcomeKind::StoppedUnexpectedly;
}
