#pragma once
// One zanfer-update run over ports: drives the shared update sequence on a worker
// thread (one per port when they run at once) while this thread shows their status and
// progress, and collects what each port ended with.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/cli/Console.h"
#include "isp/IspTrace.h"
#include "platform/PortCatalog.h"
#include "update/UpdateOptions.h"
#include "update/UpdateSequence.h"

namespace cli {

struct PortResult {
    PortReport report;
    UpdateResult result = UpdateResult::Failed;
    // In auto mode a port where no instrument could be reached is passed over: it is
    // listed, and neither fails nor carries the run.
    bool skipped = false;
    std::string versionAfter;  // empty when not known
};

struct RunRequest {
    std::vector<platform::PortInfo> catalog;  // the list the sequence sees
    std::vector<int> portNumbers;             // ports to handle in turn; empty: auto mode
    FirmwareSource firmware;
    // The run's private folder, where each port's copy of the built-in image is
    // extracted; nothing is extracted anywhere else.
    std::string tempFolder;
    std::string firmwareVersion;       // what a programmed unit then runs; empty when unknown
    uint64_t imageBytes = 0;           // flat image size, for the bytes-sent figure
    IspTrace trace;                    // the programming runs' debug output (--trace)
    bool parallel = false;             // every port at once, each on a thread of its own
    std::shared_ptr<History> history;  // where each port's update is recorded; null: nowhere
    // Called on the main thread when a second request to stop ends the process at once,
    // with every port asked for: those that had ended with their results, the others
    // cancelled. Empty: nothing to say then.
    std::function<void(const std::vector<PortResult>& results)> lastWords;
};

// Runs the sequence on each requested port in turn (or once in auto mode over the whole
// catalog), stopping early after a cancel; with parallel on every requested (or listed)
// port at once, a Ctrl-C cancelling them all. The results follow the order of the ports.
// cancelled tells whether Ctrl-C came.
std::vector<PortResult> RunUpdates(const RunRequest& request, UpdateOptions& options,
                                   Console& console, bool& cancelled);

// Programmed, already up to date, or passed over: nothing for the user to act on.
bool PortWentWell(const PortResult& result);

// The report judged: its result word, and whether auto mode passes the port over.
PortResult JudgeReport(const PortReport& report, bool autoMode, const std::string& firmwareVersion);

}  // namespace cli
