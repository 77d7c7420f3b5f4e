#pragma once
// --info: who is on a port, and would the built-in firmware be installed there.
// Talks to the running instrument only; programs nothing.

#include <string>
#include <vector>

#include "app/cli/CliOptions.h"
#include "app/cli/Console.h"
#include "platform/PortCatalog.h"
#include "update/UpdateSequence.h"

namespace cli {

// What the identification found on one port.
struct PortInfoResult {
    platform::PortInfo port;
    bool reached = false;  // false: a cancel came before the port was looked at
    bool opened = false;
    bool identified = false;
    std::string serialNumber, model, version, build, calDate, flashType;
    InstrumentVerdict verdict;
};

// The --info document: per port what it said, whether the run was cancelled, and the
// exit status.
std::string InfoReportJson(const std::vector<PortInfoResult>& results, bool cancelled,
                           int exitStatus);

// numbers: the ports to identify; empty: every port of the catalog. Returns 0 when
// every port held an instrument that identified itself, else 1 (128 plus the signal's
// number after a request to stop, which leaves the ports not yet reached unlooked-at).
int InfoCommand(const CliOptions& options, const std::vector<platform::PortInfo>& catalog,
                const std::vector<int>& numbers, Console& console);

// Identifies the instrument on one port and prints what it says; false when none did.
bool ShowInstrumentInfo(const platform::PortInfo& port, Console& console);

}  // namespace cli
