#pragma once
// --info: who is on a port, and would the firmware (the built-in image, or the one given
// with --image) be installed there. Runs the update sequence's discovery only; programs
// nothing.

#include <string>
#include <vector>

#include "app/cli/CliOptions.h"
#include "app/cli/Console.h"
#include "app/cli/FirmwareChoice.h"
#include "platform/PortCatalog.h"
#include "update/Discovery.h"

namespace cli {

// What the discovery found on one port.
struct PortInfoResult {
    platform::PortInfo port;
    bool reached = false;  // false: a cancel came before the port was looked at
    // With --all a port where nothing identified itself is listed and passed over, as an
    // update over every port passes it over.
    bool skipped = false;
    DiscoveryResult found;
};

// The --info document: the firmware judged against, per port what it said, whether the
// run was cancelled, and the exit status.
std::string InfoReportJson(const ChosenFirmware& firmware,
                           const std::vector<PortInfoResult>& results, bool cancelled,
                           int exitStatus);

// numbers: the ports to identify; empty: every port of the catalog (--all). Returns 0
// when every named port held an instrument that identified itself (with --all: when at
// least one port did), else 1 (128 plus the signal's number after a request to stop,
// which leaves the ports not yet reached unlooked-at).
int InfoCommand(const CliOptions& options, const std::vector<platform::PortInfo>& catalog,
                const std::vector<int>& numbers, const ChosenFirmware& firmware, Console& console);

// Identifies the instrument on one port after an update of it and prints what it says,
// the firmware it runs told as the update's success; false when none answered.
bool ShowInstrumentInfoAfterUpdate(const platform::PortInfo& port, const ChosenFirmware& firmware,
                                   Console& console);

}  // namespace cli
