/*
 * Keeps the update history as one JSON object per line. On the way out, the constructor and
 * SetFirmware fill what the records have in common, RecordOf copies that and adds one port's
 * report, and Append writes the line to the shared file. On the way back, ReadHistory splits the
 * file and ParseHistoryLine turns each line into a record or a reason for skipping it. HistoryJson
 * and ReadFields must name the same keys, or a field is written and not read back. A mutex guards
 * only the remembered write failure.
 */
#include "update/History.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "platform/FileIo.h"
#include "platform/Resources.h"
#include "platform/UserSession.h"
#include "trust/Crypto.h"
#include "trust/ImageTrust.h"
#include "update/BuiltInFirmware.h"
#include "update/Discovery.h"
#include "update/UpdateSequence.h"

#ifndef ZANFER_RELEASE
// Lets the file compile when the build defines no release; the records then carry this word.
#define ZANFER_RELEASE "unknown"
#endif

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kHistoryFileName = "history.jsonl";
// Append's message spells this name out again, so the two must change together.
constexpr const char* kHistoryVariable = "ZANFER_UPDATE_HISTORY";

std::string UtcText(std::chrono::system_clock::time_point at) {
    using namespace std::chrono;
    // Cutting down to whole milliseconds and then to whole days leaves the time of day as the
    // difference. The fields have fixed widths, as in "2024-03-05T07:08:09.045Z", so for
    // four-digit years the texts sort in order of time.
    const auto now = floor<milliseconds>(at);
    const auto day = floor<days>(now);
    const year_month_day date{day};
    const hh_mm_ss time{now - day};
    char text[40];
    std::snprintf(
        text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
        static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    return text;
}

// Null means not known; FieldReader treats it like a missing key, so the text comes back empty.
Json TextOrNull(const std::string& text) {
    return text.empty() ? Json(nullptr) : Json(text);
}

// Only a negative number means not known; a build of 0 is written as 0.
Json NumberOrNull(int64_t number) {
    return number < 0 ? Json(nullptr) : Json(number);
}

// Figures to the precision they mean something at: durations to the millisecond, the
// link's latency to a tenth of one.
double Rounded(double value, double steps) {
    // The second argument is the number of steps in one unit: with 1000, 12.3456 becomes 12346 /
    // 1000 = 12.346.
    return std::round(value * steps) / steps;
}

Json UsbJson(const HistoryRecord& r) {
    // With nothing known of the adapter the whole object is null; if one of the three is known,
    // the others are null inside it.
    if (r.usbVendorId.empty() && r.usbProductId.empty() && r.usbSerial.empty()) {
        return nullptr;
    }
    Json usb = Json::object();
    usb["vendor_id"] = TextOrNull(r.usbVendorId);
    usb["product_id"] = TextOrNull(r.usbProductId);
    usb["serial"] = TextOrNull(r.usbSerial);
    return usb;
}

Json ImageJson(const HistoryImage& image) {
    Json json = Json::object();
    json["built_in"] = image.builtIn;
    json["file"] = TextOrNull(image.fileName);
    json["sha256"] = TextOrNull(image.sha256);
    json["signature"] = TextOrNull(image.signature);
    json["key_id"] = TextOrNull(image.keyId);
    json["trusted_comment"] = TextOrNull(image.trustedComment);
    json["signature_warning"] = TextOrNull(image.signatureWarning);
    return json;
}

// Reading a record back: a field may be missing or null (not known), but one of the
// wrong type makes the line no record.
class FieldReader {
public:
    // The reader keeps a reference, so the object must outlive it.
    explicit FieldReader(const Json& object) : m_object(object) {}

    void Text(const char* key, std::string& out) { Field(key, out, &Json::is_string, "text"); }
    // A number written with a fraction, such as 614.0, is refused here, while Real takes 12 as
    // well as 12.5.
    void Number(const char* key, int64_t& out) {
        Field(key, out, &Json::is_number_integer, "a whole number");
    }
    void Real(const char* key, double& out) { Field(key, out, &Json::is_number, "a number"); }
    void Flag(const char* key, bool& out) { Field(key, out, &Json::is_boolean, "true or false"); }
    // The object under key, read by its own reader; null when missing.
    const Json* Object(const char* key) {
        const Json* value = Find(key);
        // A wrong type gives null just as a missing key does, so the caller skips the inner
        // fields; the noted reason is what later rejects the line.
        if (value != nullptr && !value->is_object()) {
            Wrong(key, "an object");
            return nullptr;
        }
        return value;
    }
    // An inner reader keeps its own reason. Without this call a wrong field inside "usb" or
    // "image" would go unnoticed.
    void Take(const FieldReader& inner) {
        if (m_reason.empty()) {
            m_reason = inner.m_reason;
        }
    }
    const std::string& Reason() const { return m_reason; }

private:
    template <typename T>
    void Field(const char* key, T& out, bool (Json::*is)() const noexcept, const char* kind) {
        // A missing or wrong field leaves the output as it was, so the record's default stands.
        // The type is tested before get, which throws when asked for a text from another type.
        const Json* value = Find(key);
        if (value == nullptr) {
            return;
        }
        if (!(value->*is)()) {
            Wrong(key, kind);
            return;
        }
        out = value->get<T>();
    }
    const Json* Find(const char* key) const {
        auto found = m_object.find(key);
        return found == m_object.end() || found->is_null() ? nullptr : &*found;
    }
    void Wrong(const char* key, const char* kind) {
        // The first fault is kept, since reading goes on through the remaining fields.
        if (m_reason.empty()) {
            m_reason = std::string("\"") + key + "\" is not " + kind;
        }
    }

    const Json& m_object;
    std::string m_reason;
};

// Faults do not stop the reading; the caller must look at Reason afterwards, and until then the
// record may be partly filled.
void ReadFields(FieldReader& in, HistoryRecord& r) {
    in.Text("time", r.time);
    in.Text("program_version", r.programVersion);
    in.Text("program_release", r.programRelease);
    in.Text("host", r.host);
    in.Text("user", r.user);
    in.Text("port", r.port);
    in.Text("device", r.device);
    if (const Json* usb = in.Object("usb")) {
        FieldReader inner(*usb);
        inner.Text("vendor_id", r.usbVendorId);
        inner.Text("product_id", r.usbProductId);
        inner.Text("serial", r.usbSerial);
        in.Take(inner);
    }
    in.Text("serial_number", r.serialNumber);
    in.Text("model", r.model);
    in.Text("version_before", r.versionBefore);
    in.Number("build_before", r.buildBefore);
    in.Text("version_after", r.versionAfter);
    in.Number("build_after", r.buildAfter);
    if (const Json* image = in.Object("image")) {
        FieldReader inner(*image);
        inner.Flag("built_in", r.image.builtIn);
        inner.Text("file", r.image.fileName);
        inner.Text("sha256", r.image.sha256);
        inner.Text("signature", r.image.signature);
        inner.Text("key_id", r.image.keyId);
        inner.Text("trusted_comment", r.image.trustedComment);
        inner.Text("signature_warning", r.image.signatureWarning);
        in.Take(inner);
    }
    in.Text("result", r.result);
    in.Number("code", r.code);
    in.Real("duration_seconds", r.durationSeconds);
    in.Real("link_latency_ms", r.linkLatencyMs);
    in.Text("transfer_mode", r.transferMode);
    in.Number("restart_in_s", r.restartInSeconds);
    in.Text("done_time", r.doneTime);
    in.Text("backup_file", r.backupFile);
    in.Text("backup_sha256", r.backupSha256);
}

// The unit was left as it was: refused, or already running this build or a newer one,
// before any programming call touched it.
bool LeftUntouched(OutcomeKind kind) {
    return kind == OutcomeKind::AlreadyCurrent || kind == OutcomeKind::NewerBuild ||
           kind == OutcomeKind::RejectedModel || kind == OutcomeKind::RejectedFlashType;
}

std::string WriteFailureReason(const std::error_code& error) {
    // Comparing with the portable condition also matches a system's own timeout code.
    if (error == std::errc::timed_out) {
        return "another program has held its lock for " +
               std::to_string(platform::kSharedFileLockWait.count()) + " s";
    }
    return error.message();
}

}  // namespace

Json HistoryJson(const HistoryRecord& r) {
    // The ordered JSON type keeps the keys in the order they are set here, so each line has the
    // same layout.
    Json json = Json::object();
    json["time"] = r.time;
    json["program_version"] = TextOrNull(r.programVersion);
    json["program_release"] = TextOrNull(r.programRelease);
    json["host"] = TextOrNull(r.host);
    json["user"] = TextOrNull(r.user);
    json["port"] = TextOrNull(r.port);
    json["device"] = TextOrNull(r.device);
    json["usb"] = UsbJson(r);
    json["serial_number"] = TextOrNull(r.serialNumber);
    json["model"] = TextOrNull(r.model);
    json["version_before"] = TextOrNull(r.versionBefore);
    json["build_before"] = NumberOrNull(r.buildBefore);
    json["version_after"] = TextOrNull(r.versionAfter);
    json["build_after"] = NumberOrNull(r.buildAfter);
    json["image"] = ImageJson(r.image);
    // Written as it stands rather than as null, like the time: ParseHistoryLine refuses a record
    // in which either is empty.
    json["result"] = r.result;
    json["code"] = NumberOrNull(r.code);
    json["duration_seconds"] = Rounded(r.durationSeconds, 1000.0);
    // The sign is tested before rounding, so a measured latency that rounds to 0 stays a number
    // and only a negative one becomes null.
    json["link_latency_ms"] =
        r.linkLatencyMs < 0 ? Json(nullptr) : Json(Rounded(r.linkLatencyMs, 10.0));
    json["transfer_mode"] = TextOrNull(r.transferMode);
    json["restart_in_s"] = NumberOrNull(r.restartInSeconds);
    json["done_time"] = TextOrNull(r.doneTime);
    json["backup_file"] = TextOrNull(r.backupFile);
    json["backup_sha256"] = TextOrNull(r.backupSha256);
    return json;
}

std::string HistoryLine(const HistoryRecord& record) {
    // Without indentation the dump has no line breaks, and those inside a text are escaped, so a
    // record is exactly one line. Bytes that are not valid UTF-8 are replaced; the default handler
    // would throw and lose the record.
    return HistoryJson(record).dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

bool ParseHistoryLine(std::string_view line, HistoryRecord& record, std::string& reason) {
    // With exceptions turned off, broken text gives a discarded value to test for.
    const Json json = Json::parse(line, nullptr, false);
    if (json.is_discarded()) {
        reason = "not a whole line of JSON (a writer may have stopped in the middle of it)";
        return false;
    }
    if (!json.is_object()) {
        reason = "not a record (no JSON object)";
        return false;
    }
    // Starts from the defaults so that a field missing from this line does not keep a value the
    // caller's record held before.
    record = HistoryRecord{};
    FieldReader in(json);
    ReadFields(in, record);
    if (!in.Reason().empty()) {
        reason = "not a record (" + in.Reason() + ")";
        return false;
    }
    if (record.time.empty() || record.result.empty()) {
        reason = "not a record (no \"time\" or \"result\")";
        return false;
    }
    return true;
}

// False means the file itself could not be read, and contents is then left alone. Lines that are
// no records become warnings and the result is still true.
bool ReadHistory(const std::string& path, HistoryContents& contents, std::error_code& error) {
    std::string text;
    if (!platform::ReadSharedFile(path, text, error)) {
        return false;
    }
    contents = HistoryContents{};
    std::size_t lineNumber = 0;
    // A last line without a line break is read too. In "a\n\nb" the lines start at 0, 2 and 3; the
    // last ends at the size, 4, and start becomes 5, which ends the loop.
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        // Counted before blank lines are skipped, so a warning gives the line's true place in the
        // file.
        ++lineNumber;
        // Drops the carriage return of a file saved with Windows line ends.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.find_first_not_of(" \t") == std::string_view::npos) {
            continue;  // an empty line holds nothing to lose
        }
        HistoryRecord record;
        std::string reason;
        if (ParseHistoryLine(line, record, reason)) {
            contents.records.push_back(std::move(record));
        } else {
            contents.warnings.push_back(path + ":" + std::to_string(lineNumber) + ": skipped, " +
                                        reason);
        }
    }
    return true;
}

// The named file comes first, then the environment variable, then the user's state folder. An
// empty result means that no place is known, which Append reports as a failure.
std::string HistoryPath(const std::string& namedFile) {
    if (!namedFile.empty()) {
        return namedFile;
    }
    if (std::string named = platform::EnvironmentValue(kHistoryVariable); !named.empty()) {
        return named;
    }
    const std::string folder = platform::AppStateFolder();
    return folder.empty() ? std::string() : platform::PathInFolder(folder, kHistoryFileName);
}

// A unit that could not be identified still counts when its boot loader was reached.
bool ReachedUnit(const PortReport& report) {
    return report.identified || report.reachedBootLoader;
}

// Starts out describing the carried image, hashed once here for all records. If the resource is
// missing, the hash is left unset.
History::History(std::string path) : m_path(std::move(path)) {
    m_shared.programVersion = FirmwareVersionText();
    m_shared.programRelease = ZANFER_RELEASE;
    m_shared.image.signature = trust::ImageTrustWord(trust::ImageTrustState::BuiltIn);
    m_shared.host = platform::HostName();
    m_shared.user = platform::UserName();
    platform::ResourceData image =
        platform::FindResource(kFirmwareResourceType, kFirmwareResourceId);
    if (image) {
        m_shared.image.sha256 = trust::Sha256Hex(
            std::string_view(reinterpret_cast<const char*>(image.data), image.size));
    }
    m_firmwareVersion = FirmwareVersionText();
    m_firmwareBuild = FIRMWARE_BUILD;
}

// Image, version and build are replaced together so that they describe the same firmware. The
// program's own version stays as it was. No lock is taken, so call this before other threads use
// RecordOf.
void History::SetFirmware(HistoryImage image, std::string version, int64_t build) {
    m_shared.image = std::move(image);
    m_firmwareVersion = std::move(version);
    m_firmwareBuild = build;
}

HistoryRecord History::RecordOf(const PortReport& report) const {
    HistoryRecord record = m_shared;
    const auto now = std::chrono::system_clock::now();
    record.time = UtcText(now);
    // The unit that restarts by itself is done when it has restarted; the record is
    // written now, so that it is there whatever becomes of the program meanwhile.
    record.restartInSeconds = report.restartInSeconds;
    // Counted from the same moment as the time field, so the two differ by exactly the restart. A
    // negative restart counts as 0 and makes them equal.
    record.doneTime =
        UtcText(now + std::chrono::seconds(std::max<int64_t>(0, report.restartInSeconds)));
    record.port = report.port.name;
    record.device = report.port.devicePath;
    record.usbVendorId = report.port.usbVendorId;
    record.usbProductId = report.port.usbProductId;
    record.usbSerial = report.port.usbSerial;
    record.serialNumber = report.serialNumber;
    record.model = report.model;
    record.versionBefore = report.versionBefore;
    // An empty reply would read as build 0 and pass for a real one, so the field keeps its default
    // instead.
    if (!report.buildBefore.empty()) {
        record.buildBefore = BuildNumberFromReply(report.buildBefore);
    }
    const UpdateResult result = UpdateResultOf(report.outcome);
    record.result = UpdateResultWord(result);
    // Other outcomes carry no code that means anything here, so the field keeps its default.
    if (report.outcome.IsOk() || HasProgrammerCode(report.outcome)) {
        record.code = report.outcome.code;
    }
    // The unit is not asked again: after programming, the installed firmware's version and build
    // are recorded, and an untouched unit keeps its earlier ones. Any other result sets neither,
    // because what the unit then holds is not known.
    if (result == UpdateResult::Programmed) {
        record.versionAfter = m_firmwareVersion;
        record.buildAfter = m_firmwareBuild;
    } else if (LeftUntouched(report.outcome.kind)) {
        record.versionAfter = record.versionBefore;
        record.buildAfter = record.buildBefore;
    }
    record.durationSeconds = report.durationSeconds;
    record.linkLatencyMs = report.linkLatencyMs;
    record.transferMode = report.transferMode;
    record.backupFile = report.saved.path;
    record.backupSha256 = report.saved.sha256;
    return record;
}

// False on each failure, but tell is set only for the first, so a run over several ports reports
// it once.
bool History::Append(const HistoryRecord& record, std::string& tell) {
    std::error_code error;
    std::string reason;
    if (m_path.empty()) {
        reason = "no place for it is known (name one with ZANFER_UPDATE_HISTORY)";
    } else {
        // As UTF-8 on every system: a Windows user's folder may be named "Łukasz".
        const std::u8string parent = platform::Utf8Path(m_path).parent_path().u8string();
        const std::string folder(parent.begin(), parent.end());
        // A bare file name has no parent and needs no folder. If the folder cannot be made, the
        // write is not tried and error holds that reason.
        if ((folder.empty() || platform::MakeFolders(folder, error)) &&
            platform::AppendLineShared(m_path, HistoryLine(record), error)) {
            return true;
        }
        reason = WriteFailureReason(error);
    }
    // Taken after the file work, so a slow write does not hold up the readers of the failure. The
    // empty m_failure marks that nothing has been said yet.
    std::lock_guard<std::mutex> lock(m_failureMutex);
    if (m_failure.empty()) {
        m_failure = reason;
        m_notice = "The history " + m_path + " could not be written: " + reason +
                   ". The update is not affected; this is said once.";
        tell = m_notice;
    }
    return false;
}

// Returns a copy made under the lock, since Append may be setting the text on another thread.
// Empty until a write fails; a later success does not clear it.
std::string History::Failure() const {
    std::lock_guard<std::mutex> lock(m_failureMutex);
    return m_failure;
}

// The same sentence that Append handed out through tell, for a caller that asks afterwards.
std::string History::FailureNotice() const {
    std::lock_guard<std::mutex> lock(m_failureMutex);
    return m_notice;
}
