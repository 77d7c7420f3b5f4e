#pragma once
// How a programming run, and a port's whole update sequence, ended: what happened (the
// kind, which the front ends decide by), the details that go with it (the system error,
// the refused command and its status), and the numeric code that the user sees as
// "EC <code>" and that the code tables below define. The programmer and the sequence
// both build it; the front ends only read it.

#include <cstdint>
#include <string>
#include <system_error>

#include "platform/SerialError.h"

// The code table. Codes are what users quote to the factory, so they never change.
inline constexpr uint32_t kOutcomeOk = 0;
// Image load failures.
inline constexpr uint32_t kIspLoadOk = kOutcomeOk;
inline constexpr uint32_t kIspLoadCannotOpen = 6;
inline constexpr uint32_t kIspLoadNoLength = 7;  // no length, or no data to program
// A record that does not read: no ':', a bad digit, a length or checksum that does not
// agree, an unknown type; or no end-of-file record, or text after it.
inline constexpr uint32_t kIspLoadMissingStart = 8;
inline constexpr uint32_t kIspLoadOutOfRange = 9;    // an address outside the image's window
inline constexpr uint32_t kIspLoadOutOfMemory = 10;  // memory for the text or image not had
// The port to the boot loader did not open or configure.
inline constexpr uint32_t kIspPortNotOpened = 256;
// Download failures.
inline constexpr uint32_t kIspNoWatchdogAck = 4096;
inline constexpr uint32_t kIspNoSync = 4097;
inline constexpr uint32_t kIspNoSyncConfirm = 4098;
inline constexpr uint32_t kIspNoOscillatorAck = 4099;
inline constexpr uint32_t kIspNoBootCodeVersion = 4100;
inline constexpr uint32_t kIspNoPartId = 4101;
// A cancel and a data line echoed wrongly have always shared this code; their kinds
// tell them apart.
inline constexpr uint32_t kIspCancelledOrBadEcho = 4102;
inline constexpr uint32_t kIspBlockChecksumRefused = 4103;
inline constexpr uint32_t kIspWriteChecksumRefused = 4104;
inline constexpr uint32_t kIspTooLarge = 4105;
inline constexpr uint32_t kIspUnknownPart = 4106;  // part not in the catalog; nothing touched
// The instrument's resident boot loader still answered "Bootloader" after every handover.
inline constexpr uint32_t kIspNoHandover = 4107;
// A read of the flash whose lines or sums stayed wrong after its retries, or that went
// unanswered.
inline constexpr uint32_t kIspReadFailed = 4108;
// The flash read back after programming differs from what was meant to be written.
inline constexpr uint32_t kIspVerifyMismatch = 4109;
// The copy of what an update would erase could not be made; nothing was erased.
inline constexpr uint32_t kIspBackupFailed = 4110;
// Refusals: the boot loader's status (0 to 255; 255 when none could be read) is added.
inline constexpr uint32_t kIspUnlockRefused = 0x1100;
inline constexpr uint32_t kIspPrepareRefused = 0x1200;
inline constexpr uint32_t kIspEraseRefused = 0x1300;
inline constexpr uint32_t kIspWriteRefused = 0x1400;
inline constexpr uint32_t kIspCopyPrepareRefused = 0x1500;
inline constexpr uint32_t kIspCopyRefused = 0x1600;  // copy or compare
inline constexpr uint32_t kIspGoRefused = 0x1700;    // the Go that starts the new code
inline constexpr uint32_t kIspReadRefused = 0x1800;  // Read Memory
// The port's sequence stopped and the user has already been told why.
inline constexpr uint32_t OUTCOME_ALREADY_REPORTED = 0xBABEFACE;
// An exception ended the run. Any code but 0 and OUTCOME_ALREADY_REPORTED leads to the
// retry prompt; this one is outside every code of the programmer.
inline constexpr uint32_t kOutcomeStoppedUnexpectedly = 9999;

enum class OutcomeKind : uint8_t {
    Ok,
    Cancelled,
    PortBusy,       // another program holds the port
    PortDenied,     // no permission to open the port
    PortNotOpened,  // the port did not open or configure for another reason
    NoSync,         // no boot loader answered the synchronisation
    NoAnswer,       // a boot loader exchange (step) went unanswered or wrong
    Refused,        // the boot loader refused a command (command, status)
    EchoMismatch,   // a data line came back other than it was sent
    ChecksumNotAcknowledged,
    TooLarge,
    UnknownPart,
    NoHandover,  // the instrument's resident boot loader never handed over
    ReadFailed,  // a flash read's lines or sums stayed wrong after its retries, or went unanswered
    VerifyMismatch,  // the flash read back differs from what was written (address)
    BackupFailed,    // the copy of what an update would erase was not made (systemError)
    ImageUnreadable,
    OutOfMemory,
    NoInstrument,  // nothing on the port answered the identification
    RejectedModel,
    RejectedFlashType,
    // The instrument's answers came too late, or disagreed, even when asked again with
    // more time: nothing it said about itself can be trusted, so it is neither judged nor
    // programmed.
    SlowOrInconsistent,
    AlreadyCurrent,
    NewerBuild,
    PortNotListed,  // the front end chose a port it did not list
    StoppedUnexpectedly,
};

// The boot-loader exchange an outcome names: the one that went unanswered, whose
// checksum was not acknowledged, or whose command was refused.
enum class IspStep : uint8_t {
    None,
    Watchdog,
    SyncConfirm,
    Oscillator,
    BootCodeVersion,
    PartId,
    BlockChecksum,  // after every 20 data lines
    WriteChecksum,  // at the end of a write
    Unlock,
    Prepare,
    Erase,
    Write,
    CopyPrepare,  // the prepare before a copy
    Copy,
    Compare,
    Go,    // the final Go, after the image was written
    Read,  // Read Memory
};

struct Outcome {
    OutcomeKind kind = OutcomeKind::Ok;
    uint32_t code = kOutcomeOk;
    // The system's own code for the failed call (platform/SystemError.h); empty when none.
    std::error_code systemError{};
    IspStep step = IspStep::None;
    char command = 0;    // Refused: the letter of the refused command
    uint8_t status = 0;  // Refused: the boot loader's status, 255 when none was read
    // TooLarge: the flash of the unit's part that could not take the image, in KiB; 0 when
    // the image is larger than every part's flash.
    uint32_t flashKiB = 0;
    // VerifyMismatch: the first address whose byte read back differs.
    uint32_t address = 0;

    bool IsOk() const { return kind == OutcomeKind::Ok; }
    // The sequence has told the user in words: the code says so, and nothing else does,
    // so the two cannot disagree.
    bool IsReported() const { return code == OUTCOME_ALREADY_REPORTED; }
    bool IsPortFailure() const;
    // The same outcome, kind and details kept, once the sequence has told the user about
    // it: its code becomes OUTCOME_ALREADY_REPORTED.
    Outcome AsReported() const;

    static Outcome Success() { return {}; }
    static Outcome Cancelled();
    // The kind follows how the serial device sorted its failure: busy (another program
    // holds the port), denied, or not opened (gone, or anything else).
    static Outcome PortFailed(const platform::SerialError& error);
    static Outcome NoSync();
    static Outcome NoAnswer(IspStep step);
    static Outcome ChecksumNotAcknowledged(IspStep step);
    static Outcome Refused(IspStep step, uint8_t status);
    static Outcome EchoMismatch();
    static Outcome TooLarge(uint32_t flashKiB);
    static Outcome UnknownPart();
    static Outcome NoHandover();
    static Outcome ReadFailed();
    static Outcome VerifyMismatch(uint32_t address);
    // why: what stopped the backup (the callback's own failure), carried for the user.
    static Outcome BackupFailed(std::error_code why);
    // loadCode: one of kIspLoadCannotOpen to kIspLoadOutOfMemory.
    static Outcome ImageFailed(uint32_t loadCode);
    // Outcomes the sequence finds and reports itself; their code is OUTCOME_ALREADY_REPORTED.
    static Outcome ReportedAs(OutcomeKind kind);
    static Outcome StoppedUnexpectedly();

    bool operator==(const Outcome&) const = default;
};

// What a user reads about an outcome beyond its result word, where the kind has more to
// say ("The image is larger than this unit's flash (512 KiB)."); empty otherwise.
std::string OutcomeExplanation(const Outcome& outcome);

// The kind's name, for logs, JSON and test messages ("port-busy", "refused", ...).
const char* OutcomeKindName(OutcomeKind kind);

// What became of one port, in the few words a user reads: decided by the outcome's kind
// alone, never by a message's text.
enum class UpdateResult : uint8_t {
    Programmed,       // the firmware was written
    UpToDate,         // the unit already runs the build being installed
    NewerBuild,       // the unit runs a newer build and was left alone
    Refused,          // another family, another model or another flash layout
    NoInstrument,     // nothing on the port answered
    PortUnavailable,  // the port could not be opened (busy, denied, gone, not listed)
    Failed,           // the programming (or the run) failed
    Cancelled,
    Read,  // the unit's flash was read into a file; nothing was programmed
};
UpdateResult UpdateResultOf(const Outcome& outcome);
// "programmed", "up-to-date", "newer-build", "refused", "no-instrument",
// "port-unavailable", "failed", "cancelled", "read".
const char* UpdateResultWord(UpdateResult result);
// Whether the outcome carries a code of the programmer's that a user can quote ("EC
// <code>"): not success, not an outcome the sequence has told in words, not the
// stand-in for an exception.
bool HasProgrammerCode(const Outcome& outcome);
