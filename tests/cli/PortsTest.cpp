#include "app/cli/Ports.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <filesystem>

#include "tests/support/PtyPair.h"
#include "tests/support/ScratchFolder.h"

using platform::PortInfo;

namespace {

std::vector<PortInfo> Catalog() {
    PortInfo usb;
    usb.number = 1;
    usb.name = "ttyUSB0";
    usb.devicePath = "/dev/ttyUSB0";
    usb.usbVendorId = "0403";
    usb.usbProductId = "6001";
    usb.usbSerial = "FT1234";
    usb.manufacturer = "FTDI";
    usb.product = "FT232R";
    PortInfo plain;
    plain.number = 2;
    plain.name = "sim";
    plain.devicePath = "/tmp/sim";
    return {usb, plain};
}

}  // namespace

TEST(Ports, NamesAndPathsFindCatalogEntriesAndUnlistedDevicesAreAdded) {
    testsupport::PtyPair pty;
    ASSERT_TRUE(pty.IsValid());
    auto catalog = Catalog();
    std::vector<int> numbers;
    std::string error;
    ASSERT_TRUE(
        cli::ResolvePorts({"/tmp/sim", "ttyUSB0", pty.SlavePath()}, catalog, numbers, error))
        << error;
    EXPECT_EQ(numbers, (std::vector<int>{2, 1, 3}));
    ASSERT_EQ(catalog.size(), 3u);
    EXPECT_EQ(catalog[2].devicePath, pty.SlavePath());
    EXPECT_EQ(catalog[2].number, 3);
}

// A bare name that is no device under /dev is looked for in the current folder, where a
// simulator's link may have been made ("zanfer-sim --link ttySIM1"), and kept by its full
// path; under /dev it is looked for first.
TEST(Ports, ABareNameIsFoundInTheCurrentFolderToo) {
    testsupport::PtyPair pty;
    ASSERT_TRUE(pty.IsValid());
    testsupport::ScratchFolder folder;
    const std::string link = folder.Path() + "/ttySIMHERE";
    std::filesystem::create_symlink(pty.SlavePath(), link);
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder.Path());
    auto catalog = Catalog();
    std::vector<int> numbers;
    std::string error;
    const bool found = cli::ResolvePorts({"ttySIMHERE"}, catalog, numbers, error);
    std::filesystem::current_path(previous);
    ASSERT_TRUE(found) << error;
    ASSERT_EQ(catalog.size(), 3u);
    EXPECT_EQ(catalog[2].devicePath, link);
    EXPECT_EQ(catalog[2].name, "ttySIMHERE");
}

// Nothing but a terminal is taken for a port, also where the name leads to something
// that opens: a character device of another kind, a file, a folder, a FIFO. A name that
// leads nowhere is told apart, and a path of ZANFER_UPDATE_PORTS that is not there is
// said to be so, by its path or its name.
TEST(Ports, SomethingThatIsNoSerialDeviceIsRefused) {
    testsupport::ScratchFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    const std::string fifo = folder.Path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string dangling = folder.Path() + "/ttyGone";
    std::filesystem::create_symlink(folder.Path() + "/ended", dangling);
    const std::string named = folder.Path() + "/ttySIM9";
    ASSERT_EQ(setenv("ZANFER_UPDATE_PORTS", named.c_str(), 1), 0);
    constexpr const char* kNoSerial = "not listed and not a serial device";
    constexpr const char* kNowhere = "no such port or device exists";
    const std::string namedAbsent = named + " is named in ZANFER_UPDATE_PORTS but does not exist";
    struct Case {
        std::string name;
        std::string reason;
    };
    const Case cases[] = {
        {"ttyNOPE9", kNowhere},     {"/nonexistent/tty", kNowhere},
        {dangling, kNowhere},       {named, namedAbsent},
        {"ttySIM9", namedAbsent},   {"/dev/null", kNoSerial},
        {"null", kNoSerial},        {"/dev/zero", kNoSerial},
        {"/etc/passwd", kNoSerial}, {folder.Write("image.hex", ":00000001FF\n"), kNoSerial},
        {folder.Path(), kNoSerial}, {fifo, kNoSerial},
    };
    for (const Case& c : cases) {
        auto catalog = Catalog();
        std::vector<int> numbers;
        std::string error;
        EXPECT_FALSE(cli::ResolvePorts({c.name}, catalog, numbers, error)) << c.name;
        EXPECT_EQ(error, "no port '" + c.name + "': " + c.reason + " (see --list)");
        EXPECT_EQ(catalog.size(), 2u);
    }
    unsetenv("ZANFER_UPDATE_PORTS");
}

TEST(Ports, ListShowsPathAndUsbIdentity) {
    std::string text = cli::PortListText(Catalog());
    EXPECT_NE(text.find("1  ttyUSB0  /dev/ttyUSB0  USB 0403:6001 serial FT1234 (FTDI FT232R)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("2  sim  /tmp/sim\n"), std::string::npos) << text;
    std::string json = cli::PortListJson(Catalog());
    EXPECT_NE(json.find(R"("usb_vendor":"0403","usb_product":"6001","usb_serial":"FT1234")"),
              std::string::npos)
        << json;
    EXPECT_NE(cli::ChoosePortText(Catalog()).find("--port"), std::string::npos);
    EXPECT_NE(cli::ChoosePortText({}).find("No serial ports found"), std::string::npos);
}
