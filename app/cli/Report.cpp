#include "app/cli/Report.h"

#include <cmath>
#include <optional>

#include "app/cli/CliOptions.h"
#include "app/cli/Interrupt.h"
#include "app/cli/Json.h"
#include "app/cli/Text.h"

namespace cli {
namespace {

// Durations to the millisecond: finer figures only look precise.
double Milliseconds(double seconds) {
    return std::round(seconds * 1000.0) / 1000.0;
}

}  // namespace

namespace {

// The file a read or a backup wrote: what it is for, where, the flash it holds and the
// file's own size and SHA-256; null when none was written.
Json SavedFlashJson(const SavedFlash& saved, UpdateResult result) {
    if (saved.path.empty()) {
        return nullptr;
    }
    Json json = Json::object();
    json["purpose"] = result == UpdateResult::Read ? "read" : "backup";
    json["file"] = JsonText(saved.path);
    json["address"] = saved.address;
    json["flash_bytes"] = saved.bytes;
    json["file_bytes"] = saved.fileBytes;
    json["sha256"] = JsonText(saved.sha256);
    return json;
}

}  // namespace

// Empty replies become null: "not known" is not the same as an empty answer on paper,
// and a reader should not have to know that the instrument never sends one.
Json PortJson(const PortResult& result) {
    const PortReport& r = result.report;
    Json messages = Json::array();
    for (const std::string& message : r.messages) {
        messages.push_back(JsonText(message));
    }
    Json json = Json::object();
    json["port"] = JsonText(r.port.name);
    json["device"] = JsonText(r.port.devicePath);
    json["serial_number"] = JsonTextOrNull(r.serialNumber);
    json["model"] = JsonTextOrNull(r.model);
    json["version_before"] = JsonTextOrNull(r.versionBefore);
    // A build is a number in the JSON, as the programmer compares it; the text forms
    // ("B600") are for people.
    json["build_before"] =
        r.buildBefore.empty() ? Json(nullptr) : Json(BuildNumberFromReply(r.buildBefore));
    json["version_after"] = JsonTextOrNull(result.versionAfter);
    // Only a code that means something to the factory is shown; an outcome the sequence
    // told in words has none.
    const std::optional<uint32_t> code = QuotedCode(r.outcome);
    json["outcome"] = r.outcome.IsOk() ? Json(r.outcome.code) : code ? Json(*code) : Json(nullptr);
    json["result"] = UpdateResultWord(result.result);
    json["skipped"] = result.skipped;
    json["messages"] = std::move(messages);
    json["duration_seconds"] = Milliseconds(r.durationSeconds);
    // What the programmer measured the link to hold an answer back, to a tenth of a
    // millisecond; null where no programming run got that far.
    json["link_latency_ms"] =
        r.linkLatencyMs >= 0 ? Json(std::round(r.linkLatencyMs * 10.0) / 10.0) : Json(nullptr);
    // The whole seconds until the resident boot loader's watchdog restarts the unit, as
    // the programming ended; null when the new code started at once.
    json["restart_in_s"] = r.restartInSeconds >= 0 ? Json(r.restartInSeconds) : Json(nullptr);
    json["flash_file"] = SavedFlashJson(r.saved, result.result);
    return json;
}

namespace {

// Who signed the image and what the key signed with it; why it went on without that.
Json SignatureJson(const trust::ImageTrust& trust) {
    Json json = Json::object();
    json["state"] = trust::ImageTrustWord(trust.state);
    json["key_id"] = JsonTextOrNull(trust.keyId);
    json["trusted_comment"] = trust.state == trust::ImageTrustState::Signed
                                  ? JsonText(trust.trustedComment)
                                  : Json(nullptr);
    json["warning"] = JsonTextOrNull(trust.warning);
    return json;
}

}  // namespace

int ExitStatusOf(const std::vector<PortResult>& results, bool cancelled) {
    if (cancelled) {
        return InterruptGuard::ExitStatus();
    }
    return TallyOf(results).AllWell() ? kExitAllDone : kExitPortFailed;
}

RunTally TallyOf(const std::vector<PortResult>& results) {
    RunTally tally;
    for (const PortResult& result : results) {
        tally.Add(result);
    }
    return tally;
}

std::string FailedUnitHint() {
    return "Next: the unit may be waiting in its boot loader. Turn it off, wait a few "
           "seconds, then turn it back on (the display might remain blank, and this is okay), "
           "and run zanfer-update again.";
}

std::string PowerCycleHint() {
    return "Hint: a unit that a failed update left in its boot loader answers again only "
           "after a power cycle. Turn off the unit, wait a few seconds, then turn it back on "
           "(the display might remain blank, and this is okay), and run zanfer-update again.";
}

Json FirmwareJson(const ChosenFirmware& firmware) {
    Json fw = Json::object();
    fw["version"] = JsonTextOrNull(firmware.version);
    fw["build"] = firmware.source.checkBuild ? Json(firmware.source.build) : Json(nullptr);
    fw["built_in"] = firmware.source.hexFilePath.empty();
    fw["signature"] = SignatureJson(firmware.source.trust);
    Json notices = Json::array();
    for (const std::string& notice : firmware.notices) {
        notices.push_back(JsonText(notice));
    }
    fw["notices"] = std::move(notices);
    return fw;
}

// The file the records went to, and why one could not be written (null: every one was).
Json HistoryReportJson(const History* history) {
    if (history == nullptr) {
        return nullptr;
    }
    Json json = Json::object();
    json["file"] = JsonTextOrNull(history->Path());
    json["error"] = JsonTextOrNull(history->Failure());
    return json;
}

std::string RunReportJson(const ChosenFirmware& firmware, const std::vector<PortResult>& results,
                          bool cancelled, int exitStatus, const History* history) {
    Json ports = Json::array();
    for (const PortResult& result : results) {
        ports.push_back(PortJson(result));
    }
    Json document = Json::object();
    document["firmware"] = FirmwareJson(firmware);
    document["ports"] = std::move(ports);
    document["history"] = HistoryReportJson(history);
    document["cancelled"] = cancelled;
    document["exit_status"] = exitStatus;
    return JsonDocument(document);
}

std::string RefusedRunJson(const ChosenFirmware* firmware, const std::string& reason,
                           bool cancelled, int exitStatus) {
    Json document = Json::object();
    document["firmware"] = firmware != nullptr ? FirmwareJson(*firmware) : Json(nullptr);
    document["ports"] = Json::array();
    document["error"] = JsonText(reason);
    document["cancelled"] = cancelled;
    document["exit_status"] = exitStatus;
    return JsonDocument(document);
}

}  // namespace cli
