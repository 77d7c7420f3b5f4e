#include "app/cli/Report.h"

#include <cstdio>

#include "app/cli/Json.h"
#include "app/cli/Trace.h"

namespace cli {
namespace {

const char* EndName(PortEnd end) {
    switch (end) {
        case PortEnd::Programmed:
            return "programmed";
        case PortEnd::UpToDate:
            return "up-to-date";
        case PortEnd::Failed:
            return "failed";
    }
    return "failed";
}

// Empty replies become null: "not known" is not the same as an empty answer on paper,
// and a reader should not have to know that the instrument never sends one.
JsonBuilder& AddText(JsonBuilder& json, std::string_view key, const std::string& text) {
    return text.empty() ? json.AddNull(key) : json.Add(key, text);
}

std::string PortJson(const PortResult& result) {
    const PortReport& r = result.report;
    JsonBuilder messages = JsonBuilder::Array();
    for (const std::string& message : r.messages)
        messages.Push(message);
    JsonBuilder json = JsonBuilder::Object();
    json.Add("port", r.port.name).Add("device", r.port.devicePath);
    AddText(json, "serial_number", r.serialNumber);
    AddText(json, "model", r.model);
    AddText(json, "version_before", r.versionBefore);
    AddText(json, "build_before", r.buildBefore);
    AddText(json, "version_after", result.versionAfter);
    json.AddNumber("outcome", int64_t{r.outcome.code})
        .Add("result", EndName(result.end))
        .AddRaw("messages", messages.Text())
        .AddNumber("duration_seconds", r.durationSeconds);
    return json.Text();
}

}  // namespace

int ExitStatusOf(const std::vector<PortResult>& results, bool cancelled) {
    if (cancelled)
        return EXIT_INTERRUPTED;
    if (results.empty())
        return EXIT_PORT_FAILED;
    for (const PortResult& result : results) {
        if (result.end == PortEnd::Failed)
            return EXIT_PORT_FAILED;
    }
    return EXIT_ALL_DONE;
}

std::string RunReportJson(const ChosenFirmware& firmware, const std::vector<PortResult>& results,
                          bool cancelled, int exitStatus) {
    JsonBuilder fw = JsonBuilder::Object();
    AddText(fw, "version", firmware.version);
    if (firmware.source.checkBuild) {
        fw.AddNumber("build", int64_t{firmware.source.build});
    } else {
        fw.AddNull("build");
    }
    fw.AddBool("built_in", firmware.source.hexFilePath.empty());
    JsonBuilder ports = JsonBuilder::Array();
    for (const PortResult& result : results)
        ports.PushRaw(PortJson(result));
    return JsonBuilder::Object()
               .AddRaw("firmware", fw.Text())
               .AddRaw("ports", ports.Text())
               .AddBool("cancelled", cancelled)
               .AddNumber("exit_status", int64_t{exitStatus})
               .Text() +
           "\n";
}

int UpdateAndReport(const CliOptions& options, std::vector<platform::PortInfo> catalog,
                    std::vector<int> numbers, const ChosenFirmware& firmware, Console& console) {
    UpdateOptions updateOptions;
    updateOptions.forceUpdate = options.force;
    updateOptions.bypassBootloaderCheck = options.bypassBootloaderCheck;
    updateOptions.streamData = options.fast;
    RunRequest request;
    request.catalog = std::move(catalog);
    request.portNumbers = std::move(numbers);
    request.firmware = firmware.source;
    request.firmwareVersion = firmware.version;
    request.imageBytes = firmware.imageBytes;
    request.trace = RunTrace(options.trace, options.traceLevel);
    console.Message("Installing " + firmware.description + ".");
    bool cancelled = false;
    auto results = RunUpdates(request, updateOptions, console, cancelled);
    int status = ExitStatusOf(results, cancelled);
    if (options.json) {
        fputs(RunReportJson(firmware, results, cancelled, status).c_str(), stdout);
    }
    return status;
}

}  // namespace cli
