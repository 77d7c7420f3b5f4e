#pragma once
// The record of every unit: one line of JSON (JSON Lines, UTF-8) per update of a port
// that reached an instrument or a boot loader, appended to a file that several programs
// may write at once (parallel runs, a dialog beside a command line, a station's shared
// folder), and read back oldest first.

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

struct PortReport;

// The image a record names.
struct HistoryImage {
    bool builtIn = true;
    std::string fileName;  // the file as the user named it; empty for the built-in image
    std::string sha256;    // the digest of the image's Intel HEX text; empty when not known
    // What its signature said (trust::ImageTrustWord: built-in, not-checked, signed,
    // unsigned-allowed; empty when not known), who signed it and with what comment, and
    // why an image without a good signature was let through.
    std::string signature;
    std::string keyId;
    std::string trustedComment;
    std::string signatureWarning;
};

// One unit's update. Texts left empty and numbers left negative are not known, and
// are null in the record.
struct HistoryRecord {
    std::string time;            // UTC, ISO 8601, to the millisecond: "2026-12-19T18:25:39.123Z"
    std::string programVersion;  // the version of the firmware the program carries
    std::string programRelease;  // the release of the program's own code
    std::string host;
    std::string user;
    std::string port;  // the port's name, and the device path it was opened by
    std::string device;
    std::string usbVendorId;  // the port's USB identity; empty when it has none
    std::string usbProductId;
    std::string usbSerial;
    std::string serialNumber;  // as the instrument identified itself, before the update
    std::string model;
    std::string versionBefore;
    int64_t buildBefore = -1;
    std::string versionAfter;  // what the unit runs after the update, where that is known
    int64_t buildAfter = -1;
    HistoryImage image;
    std::string result;  // the result word: "programmed", "up-to-date", "failed", ...
    int64_t code = -1;   // the code a user quotes (0 when programmed); -1: none
    double durationSeconds = 0;
    double linkLatencyMs = -1;
    std::string transferMode;  // "streamed" or "stop-and-wait"; empty: no data line went
    // When the unit was done, in the form of time: a unit that its resident boot loader's
    // watchdog restarts is done only then, restartInSeconds after the record's time
    // (-1: the new code started at once, and the unit was done at the record's time).
    int64_t restartInSeconds = -1;
    std::string doneTime;
    // The file the unit's old flash was saved to before the update erased it, and the
    // SHA-256 of that file; empty when no backup was made.
    std::string backupFile;
    std::string backupSha256;
};

nlohmann::ordered_json HistoryJson(const HistoryRecord& record);
// The record's line: its JSON on one line and the line end. Bytes that are not UTF-8
// (an instrument's replies need not be) are written as U+FFFD.
std::string HistoryLine(const HistoryRecord& record);
// A line read back; false with the reason when it holds no record.
bool ParseHistoryLine(std::string_view line, HistoryRecord& record, std::string& reason);

struct HistoryContents {
    std::vector<HistoryRecord> records;  // oldest first
    // One per line that was skipped (torn by a writer that stopped, or not a record),
    // naming the file and the line.
    std::vector<std::string> warnings;
};
// The history's records; false with the system's reason when the file cannot be read
// (a history not yet written fails as std::errc::no_such_file_or_directory).
bool ReadHistory(const std::string& path, HistoryContents& contents, std::error_code& error);

// Where the records go: the file the user named, else $ZANFER_UPDATE_HISTORY, else the
// default place, history.jsonl in the program's state folder
// (platform::AppStateFolder). Empty when none of them is known.
std::string HistoryPath(const std::string& namedFile = {});

// Whether the port's update reached an instrument or a boot loader: only such updates
// are recorded.
bool ReachedUnit(const PortReport& report);

// The history that a program's runs record to, and what every record of them shares:
// the program, the host and the user, the image and what a programmed unit then runs.
// The sequences of ports that run at once share one.
class History {
public:
    // The built-in image until SetFirmware says otherwise.
    explicit History(std::string path);
    History(const History&) = delete;
    History& operator=(const History&) = delete;

    // The image a run installs and the version and build it names (build -1: unknown).
    void SetFirmware(HistoryImage image, std::string version, int64_t build);
    const std::string& Path() const { return m_path; }

    // The record of one port's update as its report tells it, stamped with the time now.
    HistoryRecord RecordOf(const PortReport& report) const;
    // Appends the record (making the folder when missing). False when it could not be
    // written; then, the first time only, tell holds what the user is to be told.
    bool Append(const HistoryRecord& record, std::string& tell);
    // Why the first record that could not be written failed, and what the user was told
    // then; empty while none failed.
    std::string Failure() const;
    std::string FailureNotice() const;

private:
    const std::string m_path;
    HistoryRecord m_shared;  // the fields every record of this history carries
    std::string m_firmwareVersion;
    int64_t m_firmwareBuild = -1;
    mutable std::mutex m_failureMutex;
    std::string m_failure;
    std::string m_notice;
};
