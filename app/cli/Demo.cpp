#include "app/cli/Demo.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "app/cli/Info.h"
#include "app/cli/Interrupt.h"
#include "app/cli/Report.h"
#include "platform/TempFile.h"
#include "sim/Instrument.h"

namespace cli {
namespace {

// The simulated line is paced, so the progress looks as it does on an instrument, but
// twelve times faster than the real 38400 baud: the demo ends well within a minute.
constexpr int DEMO_LINE_BAUD = 460800;

// A private folder for the simulated unit's flash file, removed with everything in it.
class DemoFolder {
public:
    DemoFolder() {
        std::string pattern = platform::TempFolder() + "/zanfer-demo-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) {
            m_path = pattern;
            InterruptGuard::RemoveAtAbruptEnd(m_path);
        }
    }
    ~DemoFolder() {
        if (m_path.empty())
            return;
        InterruptGuard::ForgetAtAbruptEnd(m_path);
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    DemoFolder(const DemoFolder&) = delete;
    DemoFolder& operator=(const DemoFolder&) = delete;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

sim::Options DemoInstrument(const std::string& folder) {
    sim::Options options;  // a 6800 whose flash holds older firmware (see sim::Identity)
    options.flashPath = folder + "/flash.bin";
    options.baud = DEMO_LINE_BAUD;
    return options;
}

}  // namespace

int DemoCommand(const CliOptions& options, const ChosenFirmware& firmware, Console& console) {
    DemoFolder folder;
    if (folder.Path().empty()) {
        console.Error("zanfer-update: cannot make a folder for the simulated instrument");
        return EXIT_PORT_FAILED;
    }
    sim::Instrument instrument(DemoInstrument(folder.Path()));
    if (!instrument.Start()) {
        console.Error("zanfer-update: the simulated instrument did not start: " +
                      instrument.LastError());
        return EXIT_PORT_FAILED;
    }
    const sim::Identity& id = instrument.GetOptions().identity;
    platform::PortInfo port;
    port.number = 1;
    port.name = "zanfer-sim";
    port.devicePath = instrument.DevicePath();
    console.Message("Demo: a simulated 6800 (serial number " + id.serialNumber + ", firmware " +
                    id.version + ", build " + std::to_string(id.build) + ") on " + port.devicePath +
                    ".");

    int status = UpdateAndReport(options, {port}, {port.number}, firmware, console);
    if (status == EXIT_ALL_DONE && !options.quiet) {
        console.Message("After the update the instrument says:");
        ShowInstrumentInfo(port, console);
    }
    instrument.Stop();
    return status;
}

}  // namespace cli
