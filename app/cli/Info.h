#pragma once
// --info: who is on a port, and would the built-in firmware be installed there.
// Talks to the running instrument only; programs nothing.

#include <vector>

#include "app/cli/CliOptions.h"
#include "app/cli/Console.h"
#include "platform/PortCatalog.h"

namespace cli {

// numbers: the ports to identify; empty: every port of the catalog. Returns 0 when
// every port held an instrument that identified itself, else 1 (130 after Ctrl-C).
int InfoCommand(const CliOptions& options, const std::vector<platform::PortInfo>& catalog,
                const std::vector<int>& numbers, Console& console);

// Identifies the instrument on one port and prints what it says; false when none did.
bool ShowInstrumentInfo(const platform::PortInfo& port, Console& console);

}  // namespace cli
