#pragma once
// The --json document of an update run and the run's exit status.

#include <string>
#include <vector>

#include "app/cli/Console.h"
#include "app/cli/FirmwareChoice.h"
#include "app/cli/Json.h"
#include "app/cli/UpdateRun.h"

namespace cli {

// 0 when at least one port was not skipped and each such port was programmed or already
// ran the build; 1 when any failed or was refused, or when every port was skipped (auto
// mode found no instrument at all); after a request to stop 128 plus its signal's
// number (130 for Ctrl-C).
int ExitStatusOf(const std::vector<PortResult>& results, bool cancelled);
// The results counted as the runner counts them.
RunTally TallyOf(const std::vector<PortResult>& results);

// One port's entry in the documents: the device, serial number, model, version before
// and after, outcome code, result word, messages in order and duration.
Json PortJson(const PortResult& result);

// What the user is told when a unit could not be reached: a failed run may have left it
// in its boot loader, where only a power cycle brings it back to an answer. The dialog's
// retry says the same.
std::string PowerCycleHint();
// After a failure that reached the unit, what the dialog says before its retry.
std::string FailedUnitHint();

// The firmware a run installs (or --info judges against): version, build, built in or not.
Json FirmwareJson(const ChosenFirmware& firmware);

// One document: the firmware, then per port the device, serial number, model, version
// before and after, outcome code, messages in order and duration; the history, whether
// the run was cancelled, last the exit status.
// history: where the run recorded its updates, and why it could not; null: nowhere.
std::string RunReportJson(const ChosenFirmware& firmware, const std::vector<PortResult>& results,
                          bool cancelled, int exitStatus, const History* history = nullptr);

// The document of a run that ended before it reached any port (a refused image, an
// unknown port, no folder for the image's copies): no port, and the reason. firmware:
// null when none was chosen.
std::string RefusedRunJson(const ChosenFirmware* firmware, const std::string& reason,
                           bool cancelled, int exitStatus);

}  // namespace cli
