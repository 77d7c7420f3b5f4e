#pragma once
// The update command of zanfer-update: the run over ports with the switches of the
// command line, its history, and its report.

#include <memory>
#include <string>
#include <vector>

#include "app/cli/CliOptions.h"
#include "app/cli/Console.h"
#include "app/cli/FirmwareChoice.h"
#include "app/cli/UpdateRun.h"

namespace cli {

// The one place where the command line's options reach the sequence: every option that
// steers each unit's sequence is copied from CliOptions into UpdateOptions here, for the
// update command and the watch alike.
void ApplySwitches(const CliOptions& options, UpdateOptions& updateOptions);

// Where the run's updates are recorded, with the firmware they install: the history the
// options name, or none with --no-history.
std::shared_ptr<History> RunHistory(const CliOptions& options, const ChosenFirmware& firmware);

// Runs the update over the ports (empty numbers: auto mode over the catalog) with the
// switches of the command line, prints the JSON document when asked for, and returns
// the exit status. tempFolder: the run's private folder, where the ports' copies of the
// built-in image are extracted.
int UpdateAndReport(const CliOptions& options, std::vector<platform::PortInfo> catalog,
                    std::vector<int> numbers, const ChosenFirmware& firmware,
                    const std::string& tempFolder, Console& console);

}  // namespace cli
