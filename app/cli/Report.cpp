#include "app/cli/Report.h"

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
    return fw;
}

std::string RunReportJson(const ChosenFirmware& firmware, const std::vector<PortResult>& results,
                          bool cancelled, int exitStatus) {
    Json ports = Json::array();
    for (const PortResult& result : results) {
        ports.push_back(PortJson(result));
    }
    Json document = Json::object();
    document["firmware"] = FirmwareJson(firmware);
    document["ports"] = std::move(ports);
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
}

int UpdateAndReport(const CliOptions& options, std::vector<platform::PortInfo> catalog,
                    std::vector<int> numbers, const ChosenFirmware& firmware, Console& console) {
    UpdateOptions updateOptions;
    ApplySwitches(options, updateOptions);
    RunRequest request;
    request.catalog = std::move(catalog);
    request.portNumbers = std::move(numbers);
    request.firmware = firmware.source;
    request.firmwareVersion = firmware.version;
    request.imageBytes = firmware.imageBytes;
    request.trace = RunTrace(options.trace, options.traceLevel);
    request.parallel = options.parallel;
    // A second request to stop still leaves a document for a script to read. The process
    // ends without flushing its streams.
    if (options.json) {
        request.lastWords = [&firmware](const std::vector<PortResult>& results) {
            const int status = InterruptGuard::ExitStatus();
            fputs(RunReportJson(firmware, results, true, status).c_str(), stdout);
            fflush(stdout);
        };
    }
    console.Message("Installing " + firmware.description + ".");
    bool cancelled = false;
    auto results = RunUpdates(request, updateOptions, console, cancelled);
    int status = ExitStatusOf(results, cancelled);
    if (!cancelled && TallyOf(results).NoInstrumentReached()) {
        console.Error(PowerCycleHint());
    }
    if (options.json) {
        fputs(RunReportJson(firmware, results, cancelled, status).c_str(), stdout);
    }
    return status;
}

}  // namespace cli
