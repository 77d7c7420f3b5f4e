#include "app/cli/Demo.h"

namespace cli {

// The simulated instrument runs on a pseudo-terminal, which this system lacks.
int DemoCommand(const CliOptions& /*options*/, const ChosenFirmware& /*firmware*/,
                const std::string& /*tempFolder*/, Console& console) {
    console.Error(
        "zanfer-update: --demo needs the simulated instrument, which runs on Linux only.");
    return kExitUsage;
}

}  // namespace cli
