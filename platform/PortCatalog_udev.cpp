#include "platform/PortCatalog.h"

#include <libudev.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>

#include "platform/FileIo.h"
#include "platform/NetworkSerialPort.h"
#include "platform/SysCall.h"

namespace platform {
namespace {

// The kernel's terminal drivers, one line each: driver, device node, major number, minor
// numbers ("136 0-1048575", or a single one: "5 0"), type. It tells a terminal by its
// device number without opening it: opening a serial port raises its modem lines, and
// closing it drops them again, which some units take for a reset.
constexpr const char* kTerminalDriverTable = "/proc/tty/drivers";

// The first and last minor number of a table entry's "N" or "N-M".
bool ParseMinorRange(const std::string& text, unsigned& first, unsigned& last) {
    const char* end = text.data() + text.size();
    auto [afterFirst, firstError] = std::from_chars(text.data(), end, first);
    if (firstError != std::errc()) {
        return false;
    }
    last = first;
    if (afterFirst == end) {
        return true;
    }
    if (*afterFirst != '-') {
        return false;
    }
    auto [afterLast, lastError] = std::from_chars(afterFirst + 1, end, last);
    return lastError == std::errc() && afterLast == end;
}

bool DriverTableHas(const std::string& table, unsigned major, unsigned minor) {
    std::istringstream lines(table);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string driver;
        std::string node;
        unsigned driverMajor = 0;
        std::string minors;
        unsigned first = 0;
        unsigned last = 0;
        if (fields >> driver >> node >> driverMajor >> minors && driverMajor == major &&
            ParseMinorRange(minors, first, last) && minor >= first && minor <= last) {
            return true;
        }
    }
    return false;
}

// A character device that a terminal driver serves: a serial port, a pseudo-terminal,
// a console. A FIFO, a folder, a file or a character device of another kind (/dev/null)
// is none. Where the table cannot be read (a /proc hidden from this process) every
// character device passes, and opening it tells.
bool IsTerminalDevice(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) {
        return false;
    }
    std::string table;
    std::error_code unreadable;
    if (!ReadWholeFile(kTerminalDriverTable, table, unreadable)) {
        return true;
    }
    return DriverTableHas(table, major(st.st_rdev), minor(st.st_rdev));
}

std::string Text(const char* value) {
    return value != nullptr ? value : "";
}

// Virtual consoles, pseudo-terminals and the like have no parent device. Ports of the
// kernel's serial core (ttyS*) are listed whether or not a UART is behind them; those
// without one report port type 0 (unknown) through their "type" attribute. Which
// driver sits above the port differs between kernel versions, so only the type is read.
bool HasRealDevice(udev_device* device) {
    if (udev_device_get_parent(device) == nullptr) {
        return false;
    }
    const char* type = udev_device_get_sysattr_value(device, "type");
    return type == nullptr || std::string(type) != "0";
}

void FillUsbIdentity(udev_device* device, PortInfo& port) {
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
    if (usb == nullptr) {
        return;
    }
    port.usbVendorId = Text(udev_device_get_sysattr_value(usb, "idVendor"));
    port.usbProductId = Text(udev_device_get_sysattr_value(usb, "idProduct"));
    port.usbSerial = Text(udev_device_get_sysattr_value(usb, "serial"));
    port.manufacturer = Text(udev_device_get_sysattr_value(usb, "manufacturer"));
    port.product = Text(udev_device_get_sysattr_value(usb, "product"));
}

std::vector<PortInfo> SystemPorts() {
    std::vector<PortInfo> ports;
    udev* context = udev_new();
    if (context == nullptr) {
        return ports;
    }
    udev_enumerate* enumerate = udev_enumerate_new(context);
    udev_enumerate_add_match_subsystem(enumerate, "tty");
    udev_enumerate_scan_devices(enumerate);
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
        udev_device* device =
            udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
        if (device == nullptr) {
            continue;
        }
        const char* node = udev_device_get_devnode(device);
        if (node != nullptr && HasRealDevice(device)) {
            PortInfo port;
            port.devicePath = node;
            port.name = PortBaseName(port.devicePath);
            FillUsbIdentity(device, port);
            ports.push_back(port);
        }
        udev_device_unref(device);
    }
    udev_enumerate_unref(enumerate);
    udev_unref(context);
    std::sort(ports.begin(), ports.end(), [](const PortInfo& a, const PortInfo& b) {
        return PortPathLess(a.devicePath, b.devicePath);
    });
    return ports;
}

}  // namespace

namespace {

// Links followed: a link whose target has gone leads nowhere.
bool LeadsSomewhere(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

}  // namespace

bool NamedPortPresent(const PortInfo& port) {
    return IsNetworkPortName(port.devicePath) || LeadsSomewhere(port.devicePath);
}

std::vector<PortInfo> ListPorts(NamedPorts named) {
    std::vector<PortInfo> ports = SystemPorts();
    for (PortInfo& extra : ExtraPortsFromEnvironment()) {
        if (named == NamedPorts::Every || NamedPortPresent(extra)) {
            ports.push_back(std::move(extra));
        }
    }
    for (std::size_t i = 0; i < ports.size(); ++i) {
        ports[i].number = static_cast<int>(i + 1);
    }
    return ports;
}

struct PortWatch::Impl {
    udev* context = nullptr;
    udev_monitor* monitor = nullptr;
};

PortWatch::PortWatch() : m_impl(std::make_unique<Impl>()) {
    m_impl->context = udev_new();
    if (m_impl->context == nullptr) {
        return;
    }
    m_impl->monitor = udev_monitor_new_from_netlink(m_impl->context, "udev");
    if (m_impl->monitor == nullptr) {
        return;
    }
    udev_monitor_filter_add_match_subsystem_devtype(m_impl->monitor, "tty", nullptr);
    if (udev_monitor_enable_receiving(m_impl->monitor) != 0) {
        udev_monitor_unref(m_impl->monitor);
        m_impl->monitor = nullptr;
    }
}

PortWatch::~PortWatch() {
    if (m_impl->monitor != nullptr) {
        udev_monitor_unref(m_impl->monitor);
    }
    if (m_impl->context != nullptr) {
        udev_unref(m_impl->context);
    }
}

int PortWatch::Fd() const {
    return m_impl->monitor != nullptr ? udev_monitor_get_fd(m_impl->monitor) : -1;
}

bool PortWatch::Drain() {
    if (m_impl->monitor == nullptr) {
        return false;
    }
    bool changed = false;
    pollfd pfd{Fd(), POLLIN, 0};
    while (PollUntil(pfd, Deadline::Passed()) > 0) {
        udev_device* device = udev_monitor_receive_device(m_impl->monitor);
        if (device == nullptr) {
            break;
        }
        std::string action = Text(udev_device_get_action(device));
        changed = changed || action == "add" || action == "remove";
        udev_device_unref(device);
    }
    return changed;
}

// What the user sees for an unlisted device: its path below /dev ("pts/3"), or the last
// part of any other path ("ttySIM0" for a simulator's link). A bare name is a device
// under /dev, or else one in the current folder (a simulator's link made there), which is
// then kept by its full path, so that every message names the same file.
bool FindUnlistedPort(const std::string& name, std::string& shortName, std::string& devicePath) {
    if (NetworkPortEntry(name, shortName, devicePath)) {
        return true;
    }
    std::string path = name.find('/') == std::string::npos ? "/dev/" + name : name;
    if (!IsTerminalDevice(path) && name.find('/') == std::string::npos) {
        std::error_code error;
        path = std::filesystem::absolute(name, error).string();
    }
    if (!IsTerminalDevice(path)) {
        return false;
    }
    devicePath = path;
    if (path.rfind("/dev/", 0) == 0) {
        shortName = path.substr(5);
    } else {
        std::size_t slash = path.find_last_of('/');
        shortName = slash == std::string::npos ? path : path.substr(slash + 1);
    }
    return true;
}

// The places FindUnlistedPort looks: the path, or for a bare name /dev and the current
// folder.
bool PortNameLeadsNowhere(const std::string& name) {
    if (IsNetworkPortName(name)) {
        return false;
    }
    if (name.find('/') != std::string::npos) {
        return !LeadsSomewhere(name);
    }
    std::error_code error;
    const std::string here = std::filesystem::absolute(name, error).string();
    return !LeadsSomewhere("/dev/" + name) && (error || !LeadsSomewhere(here));
}

}  // namespace platform
