#pragma once
// The serial ports present on this machine, in place of probing COM1..COM255,
// and a watch that tells when ports come or go.

#include <memory>
#include <string>
#include <vector>

namespace platform {

struct PortInfo {
    int number = 0;          // position in the catalog, 1 upward; on Windows the COM number
    std::string name;        // short name shown to the user, e.g. "ttyUSB0" or "COM5"
    std::string devicePath;  // what to open, e.g. "/dev/ttyUSB0" or "\\.\COM5"
    // USB identity where the port sits on a USB device; empty otherwise.
    std::string usbVendorId;
    std::string usbProductId;
    std::string usbSerial;
    std::string manufacturer;
    std::string product;
};

// Which of the ports named in ZANFER_UPDATE_PORTS a listing holds.
enum class NamedPorts {
    Present,  // those there now (NamedPortPresent): what a user is offered
    Every,    // all of them, there or not: for a watch that waits for them to appear
};

// Serial ports that have a real device behind them, sorted by device path in natural
// order (ttyS2 before ttyS10, as COM2 comes before COM10), followed
// by the paths listed in ZANFER_UPDATE_PORTS (colon-separated; on Windows
// semicolon-separated; a network port's name, rfc2217://HOST:PORT or socket://HOST:PORT,
// keeps its colons) in their given order. Numbers are assigned in that order, from 1.
// On Windows the ports are the COM ports present, in COM-number order; the number is
// the COM number and the name "COMn", and listed extra ports are numbered after them.
std::vector<PortInfo> ListPorts(NamedPorts named = NamedPorts::Present);

// The ports named in ZANFER_UPDATE_PORTS that are not there now, in their given order
// and without numbers: what ListPorts() leaves out, for telling the user so.
std::vector<PortInfo> AbsentNamedPorts();

// Whether a port named in ZANFER_UPDATE_PORTS is there now. On Linux its path leads to
// something (a link to a simulator that has ended leads nowhere); on Windows the device
// map knows the COM port, or the device opens (found busy, it is there all the same).
// A network port counts as there: only connecting would tell, and that is the open's
// business.
bool NamedPortPresent(const PortInfo& port);

// The entry with this number; null when there is none. Ports are found by number, never
// by position: on Windows the numbers are COM numbers, with gaps.
const PortInfo* FindPortNumber(const std::vector<PortInfo>& catalog, int number);

// The last component of a device path: "ttyUSB0" of /dev/ttyUSB0, "COM5" of \\.\COM5.
std::string PortBaseName(const std::string& path);

// A serial device that the catalog does not list, named by the user: a path, or a bare
// name below /dev ("pts/3"); on Windows a name "COMn" or a device path "\\.\COMn".
// A network port's name qualifies as NetworkPortEntry says. Otherwise only a terminal
// device qualifies: a file, a folder, a FIFO or a character device of
// another kind (/dev/null, NUL) does not. On Windows, where the device map misses some
// ports, the device is opened and closed to tell (found busy or closed to this user, it
// is there all the same). On success shortName is the name shown to the user and
// devicePath the path to open.
bool FindUnlistedPort(const std::string& name, std::string& shortName, std::string& devicePath);

// Why FindUnlistedPort refused a name: true when nothing at all is there by that name
// (no such path, a link that leads nowhere; on Windows a COM port the device map does
// not know and that does not open), false when something is there that is no serial
// device. A network port's name never leads nowhere here.
bool PortNameLeadsNowhere(const std::string& name);

// A port that a network serial server carries, rfc2217://HOST:PORT or
// socket://HOST:PORT (NetworkSerialPort.h): the name as given is both what the user sees
// and what is opened. False when the name is not one of these. Nothing is connected to.
bool NetworkPortEntry(const std::string& name, std::string& shortName, std::string& devicePath);

// The natural order of device paths: runs of digits compare as numbers.
bool PortPathLess(const std::string& a, const std::string& b);

// The paths named in ZANFER_UPDATE_PORTS, as catalog entries of their own (used by
// ListPorts; kept apart so that it can be tested without udev).
std::vector<PortInfo> ExtraPortsFromEnvironment();
// What separates the paths in ZANFER_UPDATE_PORTS: ':' as in PATH, and ';' on Windows,
// where a drive letter's end belongs to a path.
#ifdef _WIN32
inline constexpr char kPortListSeparator = ';';
#else
inline constexpr char kPortListSeparator = ':';
#endif

// Tells when tty devices are added or removed. The descriptor becomes readable on a
// change; Drain() consumes the pending events and says whether any concerned ports.
// Where the system offers no such descriptor (Windows) the watch is not valid, and the
// caller looks at ListPorts() from time to time instead.
class PortWatch {
public:
    PortWatch();
    ~PortWatch();
    PortWatch(const PortWatch&) = delete;
    PortWatch& operator=(const PortWatch&) = delete;

    bool IsValid() const { return Fd() >= 0; }
    int Fd() const;
    bool Drain();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace platform
