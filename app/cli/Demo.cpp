#include "app/cli/Demo.h"

#include "app/cli/Info.h"
#include "app/cli/PrivateFolder.h"
#include "app/cli/UpdateCommand.h"
#include "isp/IspTiming.h"
#include "sim/SimulatedInstrument.h"
#include "update/BuiltInFirmware.h"
#include "update/ServedModel.h"

namespace cli {
namespace {

// The simulated line is paced, so the progress looks as it does on an instrument, but
// twelve times faster than the real 38400 baud: the demo ends well within a minute.
constexpr int kDemoLineBaud = 460800;
// Far longer than the simulated unit takes to start its firmware after the Go.
constexpr int kDemoBootWaitMs = 10000;

sim::Options DemoInstrument(const std::string& folder) {
    sim::Options options;  // a 6800 whose flash holds older firmware (see sim::Identity)
    options.flashPath = folder + "/flash.bin";
    // The whole unit is that much faster, its boot loader's work at each line end too: at
    // the real chip's pace that work would outlast its receive FIFO at this rate.
    options.baud = kDemoLineBaud;
    options.lineEndBusyUs = options.lineEndBusyUs * kIspBaud / kDemoLineBaud;
    return options;
}

}  // namespace

int DemoCommand(const CliOptions& options, const ChosenFirmware& firmware,
                const std::string& tempFolder, Console& console) {
    PrivateFolder folder("zanfer-demo");  // the simulated unit's flash file
    if (folder.Path().empty()) {
        console.Error("zanfer-update: cannot make a folder for the simulated instrument");
        return kExitPortFailed;
    }
    sim::Instrument instrument(DemoInstrument(folder.Path()));
    if (!instrument.Start()) {
        console.Error("zanfer-update: the simulated instrument did not start: " +
                      instrument.LastError());
        return kExitPortFailed;
    }
    const sim::Identity& id = instrument.GetOptions().identity;
    platform::PortInfo port;
    port.number = 1;
    port.name = "zanfer-sim";
    port.devicePath = instrument.DevicePath();
    console.Message("Demo: a simulated " + std::string(kServedModel) + " (serial number " +
                    id.serialNumber + ", firmware " + id.version + " " + BuildText(id.build) +
                    ") on " + port.devicePath + ".");

    // A simulated unit is no unit of the station: the demo records only into a history
    // named for it.
    CliOptions demoOptions = options;
    demoOptions.noHistory = options.historyFile.empty();
    int status = UpdateAndReport(demoOptions, {port}, {port.number}, firmware, tempFolder, console);
    // The unit starts its new code after the Go; asked before it runs, it would miss
    // the first question.
    if (status == kExitAllDone && !options.quiet &&
        instrument.WaitForMode(sim::Mode::Firmware, kDemoBootWaitMs)) {
        console.Message("After the update the instrument says:");
        ShowInstrumentInfoAfterUpdate(port, firmware, console);
    }
    instrument.Stop();
    return status;
}

}  // namespace cli
