#pragma once
// A umockdev test bed: a sysfs tree and /dev of the test's making that libudev reads in
// place of the machine's, and uevents delivered to the process's udev monitors as the
// device manager delivers them. It only takes effect in a process that runs under
// umockdev's preload library (ctest runs those suites through umockdev-wrapper), and in
// the programs that process starts.

#include <memory>
#include <string>

namespace testsupport {

// Device descriptions in the format umockdev-record writes, each an adapter with its
// parent chain up to the USB host controller (described once, in kXhciController, as
// the adapters share it).
inline constexpr const char* kXhciController = "xhci-controller.umockdev";
inline constexpr const char* kFt232r = "ft232r-ttyUSB0.umockdev";
inline constexpr const char* kCp2102 = "cp2102-ttyUSB1.umockdev";
inline constexpr const char* kCdcAcm = "cdc-acm-ttyACM0.umockdev";
// ttyS0 with a 16550A behind it, ttyS1 without a UART (type 0), virtual console tty1.
inline constexpr const char* kBuiltInSerial = "builtin-serial.umockdev";

// Sysfs paths of devices in those descriptions, for uevents.
inline constexpr const char* kFt232rUsbDevice = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2";
inline constexpr const char* kFt232rTty =
    "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0";
inline constexpr const char* kCp2102UsbDevice = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-3";
inline constexpr const char* kCp2102Interface =
    "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0";
inline constexpr const char* kCp2102SerialPort =
    "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/ttyUSB1";
inline constexpr const char* kCp2102Tty =
    "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/ttyUSB1/tty/ttyUSB1";
inline constexpr const char* kTtyS0 = "/sys/devices/pnp0/00:04/00:04:0/00:04:0.0/tty/ttyS0";

class UdevTestbed {
public:
    UdevTestbed();  // an empty bed; UMOCKDEV_DIR names it until the object goes
    ~UdevTestbed();
    UdevTestbed(const UdevTestbed&) = delete;
    UdevTestbed& operator=(const UdevTestbed&) = delete;

    // Whether umockdev's preload library diverts this process's /sys, /dev and netlink
    // to a bed (false before any bed exists).
    static bool IsPreloaded();
    // Adds the devices of a description file (one of the names above); false with the
    // reason in error.
    bool Add(const std::string& descriptionFile, std::string& error);
    // Sends a uevent ("add", "remove", "change", ...) for a device of the bed.
    void Uevent(const std::string& sysPath, const std::string& action);
    // Takes a device and everything below it out of the bed.
    void Remove(const std::string& sysPath);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace testsupport
