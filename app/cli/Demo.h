#pragma once
// --demo: a simulated 6800 running older firmware, on a pseudo-terminal inside this
// process, updated the way a real instrument is, with everything a real run shows.

#include <string>

#include "app/cli/CliOptions.h"
#include "app/cli/Console.h"
#include "app/cli/FirmwareChoice.h"

namespace cli {

// tempFolder: the run's private folder (see UpdateAndReport).
int DemoCommand(const CliOptions& options, const ChosenFirmware& firmware,
                const std::string& tempFolder, Console& console);

}  // namespace cli
