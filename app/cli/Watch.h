#pragma once
// zanfer-update --watch: a station that updates every unit plugged in, until Ctrl-C,
// SIGTERM or SIGHUP. Each unit has a lane while it runs and a result line when it ends,
// below them a running tally; with --json one JSON object per unit as it ends (JSON
// Lines) and a last one with the tally.

#include "app/cli/CliOptions.h"
#include "app/cli/Console.h"
#include "app/cli/FirmwareChoice.h"

#include <string>

namespace cli {

// Runs the watch and returns the exit status: 0 when every unit seen ended programmed
// or up to date (none seen counts so too), else 1. The request to stop is how a watch
// ends, so its signal does not decide the status. tempFolder: the run's private folder,
// where the units' copies of the built-in image are extracted. Every unit's update is
// recorded in the history, as an update's is.
int WatchCommand(const CliOptions& options, const ChosenFirmware& firmware,
                 const std::string& tempFolder, Console& console);

}  // namespace cli
