#include "app/cli/UpdateCommand.h"

#include <algorithm>
#include <cstdio>

#include "app/cli/Interrupt.h"
#include "app/cli/Report.h"
#include "app/cli/Text.h"
#include "app/cli/Trace.h"

namespace cli {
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

}  // namespace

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
    request.flash.readPath = options.readPath;
    request.flash.readSize = options.readSize;
    request.flash.backupPath = options.backupPath;
    request.flash.verify = options.verify;
    if (!options.readPath.empty()) {
        request.imageBytes = options.readSize;  // 0: the part's flash, not known yet
    }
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
    console.Message(options.readPath.empty()
                        ? "Installing " + firmware.description + "."
                        : "Reading the unit's flash into " + VisibleName(options.readPath) + ".");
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
