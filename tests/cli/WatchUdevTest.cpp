// zanfer-update --watch against the device manager's announcements: USB serial adapters
// added and removed in umockdev's test bed (which the program inherits), announced to
// its udev monitor as uevents.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/CliRunner.h"
#include "tests/support/PtyPair.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/UdevTestbed.h"

using clitest::CliProcess;
using clitest::CliResult;
using testsupport::UdevTestbed;

namespace {

// Bounds that only catch a hang: nothing answers on the bed's adapters, and the
// discovery gives up within seconds.
constexpr int kWatchMs = 60000;

int LinesFor(const std::string& out, const std::string& port) {
    int count = 0;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        nlohmann::json json = nlohmann::json::parse(line, nullptr, false);
        count += !json.is_discarded() && json.value("port", "") == port ? 1 : 0;
    }
    return count;
}

// Adapters plugged in while the watch runs are arrivals; with nothing on them, each is
// noted once and left alone until it is unplugged, which the watch notes too.
TEST(WatchUdev, EachAdapterTheSystemAnnouncesIsAnArrival) {
    UdevTestbed bed;
    ASSERT_TRUE(UdevTestbed::IsPreloaded())
        << "needs umockdev's preload library: run it through ctest or umockdev-wrapper";
    std::string error;
    ASSERT_TRUE(bed.Add(testsupport::kXhciController, error)) << error;
    // Only the bed's ports: extra ports named by the caller's environment would count too.
    CliProcess cli({"--watch", "--json", "--bypass-bootloader-check"}, {"ZANFER_UPDATE_PORTS="});
    ASSERT_TRUE(cli.Start());
    ASSERT_TRUE(cli.WaitForError("for units;", kWatchMs));
    struct Adapter {
        const char* description;
        const char* usbDevice;
        const char* tty;
        const char* name;
    };
    const Adapter adapters[] = {
        {testsupport::kFt232r, testsupport::kFt232rUsbDevice, testsupport::kFt232rTty, "ttyUSB0"},
        {testsupport::kCp2102, testsupport::kCp2102UsbDevice, testsupport::kCp2102Tty, "ttyUSB1"},
    };
    for (const Adapter& adapter : adapters) {
        ASSERT_TRUE(bed.Add(adapter.description, error)) << error;
        bed.Uevent(adapter.tty, "add");
        ASSERT_TRUE(
            cli.WaitForError(std::string(adapter.name) + "  skipped, no-instrument", kWatchMs))
            << adapter.name;
        // Announced while the device is still being taken away, as the kernel does.
        bed.Uevent(adapter.tty, "remove");
        bed.Remove(adapter.usbDevice);
        ASSERT_TRUE(cli.WaitForError(std::string(adapter.name) + ": gone", kWatchMs))
            << adapter.name;
    }
    cli.Signal(SIGINT);
    CliResult r = cli.Wait(kWatchMs);
    // No unit was seen: nothing failed.
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    for (const Adapter& adapter : adapters) {
        EXPECT_EQ(LinesFor(r.out, adapter.name), 1) << r.out;
    }
}

// A path of ZANFER_UPDATE_PORTS that is not there when the watch starts is not in the
// list, and nothing announces it when a link is made there: the watch looks for it, and
// its coming and going are an arrival and a departure all the same.
TEST(WatchUdev, ANamedPathIsAnArrivalWhenItComesIntoExistence) {
    UdevTestbed bed;  // no ports of the system's: only the named path counts
    ASSERT_TRUE(UdevTestbed::IsPreloaded())
        << "needs umockdev's preload library: run it through ctest or umockdev-wrapper";
    testsupport::ScratchFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    const std::string path = folder.Path() + "/ttySIM1";
    // A port there from the start: once it is noted, the watch has listed the ports
    // without the path.
    testsupport::PtyPair first;
    ASSERT_TRUE(first.IsValid());
    const std::string firstPath = folder.Path() + "/ttyFirst";
    std::filesystem::create_symlink(first.SlavePath(), firstPath);
    CliProcess cli({"--watch", "--json", "--bypass-bootloader-check"},
                   {"ZANFER_UPDATE_PORTS=" + firstPath + ":" + path});
    ASSERT_TRUE(cli.Start());
    ASSERT_TRUE(cli.WaitForError("ttyFirst  skipped, no-instrument", kWatchMs));
    {
        testsupport::PtyPair pty;  // a port where nothing answers
        ASSERT_TRUE(pty.IsValid());
        std::filesystem::create_symlink(pty.SlavePath(), path);
        ASSERT_TRUE(cli.WaitForError("ttySIM1  skipped, no-instrument", kWatchMs));
        std::filesystem::remove(path);
        ASSERT_TRUE(cli.WaitForError("ttySIM1: gone", kWatchMs));
    }
    cli.Signal(SIGINT);
    CliResult r = cli.Wait(kWatchMs);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(LinesFor(r.out, "ttySIM1"), 1) << r.out;
}

}  // namespace
