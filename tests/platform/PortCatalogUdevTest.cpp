// The catalog's libudev code against USB serial adapters and a built-in UART described
// as the kernel and udev present them, in umockdev's test bed.
#include <gtest/gtest.h>
#include <poll.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/PortCatalog.h"
#include "tests/support/UdevTestbed.h"

using platform::ListPorts;
using platform::PortInfo;
using platform::PortWatch;
using testsupport::UdevTestbed;

namespace {

// Long enough for a loaded machine; a uevent reaches the watch at once.
constexpr int kEventTimeoutMs = 5000;
// How long a filtered event is given to show up anyway.
constexpr int kQuietTimeoutMs = 100;

bool Readable(int fd, int timeoutMs) {
    pollfd pfd{fd, POLLIN, 0};
    return ::poll(&pfd, 1, timeoutMs) > 0 && (pfd.revents & POLLIN) != 0;
}

std::vector<std::string> Names(const std::vector<PortInfo>& ports) {
    std::vector<std::string> names;
    for (const PortInfo& port : ports) {
        names.push_back(port.name);
    }
    return names;
}

class PortCatalogUdev : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(UdevTestbed::IsPreloaded())
            << "needs umockdev's preload library: run it through ctest or umockdev-wrapper";
        // Only the bed's ports: extra ports named by the caller's environment would follow.
        unsetenv("ZANFER_UPDATE_PORTS");
    }

    void Add(const char* descriptionFile) {
        std::string error;
        ASSERT_TRUE(m_bed.Add(descriptionFile, error)) << error;
    }

    // The kernel announces a new adapter from the USB device down to its tty, and a
    // vanished one from the tty up; udev passes the events on in that order.
    void AnnounceCp2102(const char* action) {
        std::vector<const char*> chain = {testsupport::kCp2102UsbDevice,
                                          testsupport::kCp2102Interface,
                                          testsupport::kCp2102SerialPort, testsupport::kCp2102Tty};
        if (std::string(action) == "remove") {
            chain.assign(chain.rbegin(), chain.rend());
        }
        for (const char* device : chain) {
            m_bed.Uevent(device, action);
        }
    }

    UdevTestbed m_bed;
};

TEST_F(PortCatalogUdev, ListsEachAdapterWithItsIdentityAndAUartWithoutInNaturalOrder) {
    // Loaded in an order that is not the list's; ttyS1 (no UART behind it) and the
    // virtual console tty1 must not be listed.
    for (const char* file : {testsupport::kBuiltInSerial, testsupport::kXhciController,
                             testsupport::kFt232r, testsupport::kCp2102, testsupport::kCdcAcm}) {
        ASSERT_NO_FATAL_FAILURE(Add(file));
    }
    struct Expected {
        const char* name;
        const char* vendor;
        const char* product;
        const char* serial;
        const char* manufacturerText;
        const char* productText;
    };
    const Expected expected[] = {
        {"ttyACM0", "0483", "5740", "206A35A05453", "STMicroelectronics", "STM32 Virtual ComPort"},
        {"ttyS0", "", "", "", "", ""},
        {"ttyUSB0", "0403", "6001", "A10K5XQ2", "FTDI", "FT232R USB UART"},
        {"ttyUSB1", "10c4", "ea60", "0001", "Silicon Labs", "CP2102 USB to UART Bridge Controller"},
    };
    std::vector<PortInfo> ports = ListPorts();
    ASSERT_EQ(Names(ports), (std::vector<std::string>{"ttyACM0", "ttyS0", "ttyUSB0", "ttyUSB1"}));
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const PortInfo& port = ports[i];
        const Expected& want = expected[i];
        SCOPED_TRACE(want.name);
        EXPECT_EQ(port.number, static_cast<int>(i + 1));
        EXPECT_EQ(port.devicePath, std::string("/dev/") + want.name);
        EXPECT_EQ(port.usbVendorId, want.vendor);
        EXPECT_EQ(port.usbProductId, want.product);
        EXPECT_EQ(port.usbSerial, want.serial);
        EXPECT_EQ(port.manufacturer, want.manufacturerText);
        EXPECT_EQ(port.product, want.productText);
    }
}

TEST_F(PortCatalogUdev, AnAdapterPluggedInWakesTheWatchAndIsListed) {
    ASSERT_NO_FATAL_FAILURE(Add(testsupport::kXhciController));
    ASSERT_NO_FATAL_FAILURE(Add(testsupport::kFt232r));
    PortWatch watch;
    ASSERT_TRUE(watch.IsValid());
    EXPECT_FALSE(Readable(watch.Fd(), 0));

    ASSERT_NO_FATAL_FAILURE(Add(testsupport::kCp2102));
    AnnounceCp2102("add");
    ASSERT_TRUE(Readable(watch.Fd(), kEventTimeoutMs));
    EXPECT_TRUE(watch.Drain());
    EXPECT_FALSE(Readable(watch.Fd(), 0)) << "Drain left events pending";

    std::vector<PortInfo> ports = ListPorts();
    ASSERT_EQ(Names(ports), (std::vector<std::string>{"ttyUSB0", "ttyUSB1"}));
    EXPECT_EQ(ports[1].usbVendorId, "10c4");
    EXPECT_EQ(ports[1].usbSerial, "0001");
}

TEST_F(PortCatalogUdev, AnAdapterUnpluggedWakesTheWatchAndLeavesTheList) {
    for (const char* file :
         {testsupport::kXhciController, testsupport::kFt232r, testsupport::kCp2102}) {
        ASSERT_NO_FATAL_FAILURE(Add(file));
    }
    PortWatch watch;
    ASSERT_TRUE(watch.IsValid());

    AnnounceCp2102("remove");
    m_bed.Remove(testsupport::kCp2102UsbDevice);
    ASSERT_TRUE(Readable(watch.Fd(), kEventTimeoutMs));
    EXPECT_TRUE(watch.Drain());
    EXPECT_FALSE(Readable(watch.Fd(), 0)) << "Drain left events pending";
    EXPECT_EQ(Names(ListPorts()), (std::vector<std::string>{"ttyUSB0"}));
}

TEST_F(PortCatalogUdev, OtherDeviceEventsAreNoPortComingOrGoing) {
    for (const char* file : {testsupport::kXhciController, testsupport::kFt232r,
                             testsupport::kCp2102, testsupport::kBuiltInSerial}) {
        ASSERT_NO_FATAL_FAILURE(Add(file));
    }
    struct Case {
        const char* device;
        const char* action;
        bool wakesWatch;  // a tty event passes the subsystem filter; the rest never arrive
    };
    const Case cases[] = {
        {testsupport::kFt232rTty, "change", true},
        {testsupport::kTtyS0, "change", true},
        {testsupport::kCp2102UsbDevice, "add", false},
        {testsupport::kCp2102Interface, "bind", false},
        {testsupport::kCp2102SerialPort, "add", false},
        {testsupport::kCp2102UsbDevice, "remove", false},
    };
    PortWatch watch;
    ASSERT_TRUE(watch.IsValid());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + c.device);
        m_bed.Uevent(c.device, c.action);
        EXPECT_EQ(Readable(watch.Fd(), c.wakesWatch ? kEventTimeoutMs : kQuietTimeoutMs),
                  c.wakesWatch);
        EXPECT_FALSE(watch.Drain());
        EXPECT_FALSE(Readable(watch.Fd(), 0)) << "Drain left events pending";
    }
}

}  // namespace
