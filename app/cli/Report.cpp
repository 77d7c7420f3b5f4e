#include "app/cli/Report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "app/cli/Interrupt.h"
#include "app/cli/Json.h"
#include "app/cli/Trace.h"

namespace cli {
namespace {

// Durations to the millisecond: finer figures only look precise.
double Milliseconds(double seconds) {
    return std::round(seconds * 1000.0) / 1000.0;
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
    return json;
}

namespace {

// Quiet keeps back the messages of ports that went well, the history's notice among
// them; a record that could not be written is still said, once.
void TellHistoryFailure(const std::vector<PortResult>& results, const std::string& notice,
                        Console& console) {
    if (notice.empty()) {
        return;
    }
    for (const PortResult& result : results) {
        const auto& messages = result.report.messages;
        const bool carries = std::find(messages.begin(), messages.end(), notice) != messages.end();
        if (carries && !EndedWell(result)) {
            return;  // shown with that port's messages
        }
    }
    console.Error("Notice: " + notice);
}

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

void ApplySwitches(const CliOptions& options, UpdateOptions& updateOptions) {
    updateOptions.forceUpdate = options.force;
    updateOptions.bypassBootloaderCheck = options.bypassBootloaderCheck;
    updateOptions.lineMode = options.fast     ? IspLineMode::Streamed
                             : options.noFast ? IspLineMode::StopAndWait
                                              : IspLineMode::Auto;
    // The dialog has no such option: only here do the words about a slow link name it.
    updateOptions.streamHint = "Run with --fast to stream the data lines.";
}

std::shared_ptr<History> RunHistory(const CliOptions& options, const ChosenFirmware& firmware) {
    if (options.noHistory) {
        return nullptr;
    }
    auto history = std::make_shared<History>(HistoryPath(options.historyFile));
    history->SetFirmware(firmware.image, firmware.version,
                         firmware.source.checkBuild ? firmware.source.build : -1);
    return history;
}

int UpdateAndReport(const CliOptions& options, std::vector<platform::PortInfo> catalog,
                    std::vector<int> numbers, const ChosenFirmware& firmware,
                    const std::string& tempFolder, Console& console) {
    UpdateOptions updateOptions;
    ApplySwitches(options, updateOptions);
    RunRequest request;
    request.catalog = std::move(catalog);
    request.portNumbers = std::move(numbers);
    request.firmware = firmware.source;
    request.tempFolder = tempFolder;
    request.firmwareVersion = firmware.version;
    request.imageBytes = firmware.imageBytes;
    request.trace = RunTrace(options.trace, options.traceLevel);
    request.parallel = options.parallel;
    request.history = RunHistory(options, firmware);
    // A second request to stop still leaves a document for a script to read. The process
    // ends without flushing its streams.
    if (options.json) {
        request.lastWords = [&firmware, &request](const std::vector<PortResult>& results) {
            const int status = InterruptGuard::ExitStatus();
            fputs(RunReportJson(firmware, results, true, status, request.history.get()).c_str(),
                  stdout);
            fflush(stdout);
        };
    }
    console.Message("Installing " + firmware.description + ".");
    bool cancelled = false;
    auto results = RunUpdates(request, updateOptions, console, cancelled);
    int status = ExitStatusOf(results, cancelled);
    const RunTally tally = TallyOf(results);
    if (!cancelled && tally.NoInstrumentReached()) {
        console.Error(PowerCycleHint());
    } else if (!cancelled && tally.UnitMayWaitInBootLoader()) {
        console.Error(FailedUnitHint());
    }
    if (console.Quiet() && request.history) {
        TellHistoryFailure(results, request.history->FailureNotice(), console);
    }
    if (options.json) {
        fputs(RunReportJson(firmware, results, cancelled, status, request.history.get()).c_str(),
              stdout);
    }
    return status;
}

}  // namespace cli
