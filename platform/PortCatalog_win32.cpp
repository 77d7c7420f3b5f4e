// clang-format off
#include <windows.h>
#include <initguid.h>
#include <devguid.h>
#include <setupapi.h>
// clang-format on

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/PortCatalog.h"

#include "platform/NetworkSerialPort.h"
#include "platform/WideText_win32.h"

namespace platform {
namespace {

// Large enough for every DOS device name of a machine; grown when the system says so.
constexpr DWORD kFirstDeviceListSize = 64 * 1024;
constexpr DWORD kLastDeviceListSize = 16 * 1024 * 1024;
constexpr DWORD kRegistryTextSize = 256;

// The COM number of a name "COMn" (any case), or 0 when the name is of another form.
int ComNumber(const std::string& name) {
    if (name.size() < 4 || _strnicmp(name.c_str(), "COM", 3) != 0) {
        return 0;
    }
    int number = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9' || number > 9999) {
            return 0;
        }
        number = number * 10 + (name[i] - '0');
    }
    return number;
}

// Every DOS device name ("COM5", "LPT1", "C:", ...), from the system's device map.
std::vector<std::string> DosDeviceNames() {
    std::vector<std::string> names;
    for (DWORD size = kFirstDeviceListSize; size <= kLastDeviceListSize; size *= 2) {
        std::vector<wchar_t> buffer(size);
        DWORD used = QueryDosDeviceW(nullptr, buffer.data(), size);
        if (used == 0) {
            if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
                continue;
            }
            return names;
        }
        for (const wchar_t* p = buffer.data(); p < buffer.data() + used && *p != L'\0';
             p += std::wcslen(p) + 1) {
            names.push_back(Narrow(p));
        }
        return names;
    }
    return names;
}

std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// The four hexadecimal digits after key ("VID_", "PID_") in a hardware id, lower case
// as the Linux catalog gives them.
std::string IdAfter(const std::string& hardwareId, const std::string& key) {
    std::string upper = Upper(hardwareId);
    std::size_t at = upper.find(key);
    if (at == std::string::npos || at + key.size() + 4 > upper.size()) {
        return {};
    }
    std::string id = hardwareId.substr(at + key.size(), 4);
    std::transform(id.begin(), id.end(), id.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return id;
}

// The serial number in a device instance id: "USB\VID_0403&PID_6001\A12345" ends in it;
// a generated id (one with '&' in its last part) carries none.
std::string SerialOf(const std::string& instanceId) {
    std::size_t slash = instanceId.find_last_of('\\');
    if (slash == std::string::npos || Upper(instanceId).rfind("USB\\", 0) != 0) {
        return {};
    }
    std::string last = instanceId.substr(slash + 1);
    return last.find('&') == std::string::npos ? last : std::string();
}

std::string RegistryProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
    wchar_t text[kRegistryTextSize] = {};
    if (!SetupDiGetDeviceRegistryPropertyW(set, &device, property, nullptr,
                                           reinterpret_cast<BYTE*>(text),
                                           sizeof text - sizeof text[0], nullptr)) {
        return {};
    }
    return Narrow(text);  // a multi-string's first entry
}

std::string PortNameOf(HDEVINFO set, SP_DEVINFO_DATA& device) {
    HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) {
        return {};
    }
    wchar_t text[kRegistryTextSize] = {};
    DWORD size = sizeof text - sizeof text[0];
    DWORD type = 0;
    LONG read =
        RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    return read == ERROR_SUCCESS && type == REG_SZ ? Narrow(text) : std::string();
}

// USB identity of the ports that have one, by COM number, from the Ports device class.
std::map<int, PortInfo> UsbIdentities() {
    std::map<int, PortInfo> found;
    HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) {
        return found;
    }
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        int number = ComNumber(PortNameOf(set, device));
        std::string hardwareId = RegistryProperty(set, device, SPDRP_HARDWAREID);
        if (number == 0 || IdAfter(hardwareId, "VID_").empty()) {
            continue;
        }
        PortInfo& port = found[number];
        port.usbVendorId = IdAfter(hardwareId, "VID_");
        port.usbProductId = IdAfter(hardwareId, "PID_");
        port.manufacturer = RegistryProperty(set, device, SPDRP_MFG);
        port.product = RegistryProperty(set, device, SPDRP_FRIENDLYNAME);
        wchar_t instance[kRegistryTextSize] = {};
        if (SetupDiGetDeviceInstanceIdW(set, &device, instance, kRegistryTextSize, nullptr)) {
            port.usbSerial = SerialOf(Narrow(instance));
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

// The COM ports the system knows, by number: a port exists when its DOS device does.
std::vector<PortInfo> SystemPorts() {
    std::map<int, PortInfo> ports;
    for (const std::string& name : DosDeviceNames()) {
        int number = ComNumber(name);
        if (number > 0) {
            PortInfo& port = ports[number];
            port.number = number;
            port.name = "COM" + std::to_string(number);
            port.devicePath = "\\\\.\\" + port.name;
        }
    }
    for (auto& [number, usb] : UsbIdentities()) {
        auto at = ports.find(number);
        if (at != ports.end()) {
            at->second.usbVendorId = usb.usbVendorId;
            at->second.usbProductId = usb.usbProductId;
            at->second.usbSerial = usb.usbSerial;
            at->second.manufacturer = usb.manufacturer;
            at->second.product = usb.product;
        }
    }
    std::vector<PortInfo> list;
    for (auto& entry : ports) {
        list.push_back(std::move(entry.second));
    }
    return list;
}

// What opening a device tells of it.
enum class DeviceProbe {
    kSerial,     // it opened and has serial settings
    kNotSerial,  // it opened without them (NUL, a disk): no port
    kHeld,       // it is there, but another program holds it or it is closed to this user
    kNotOpened,  // no such device, or it failed in another way
};

DeviceProbe ProbeDevice(const std::string& path) {
    HANDLE device = CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION
                   ? DeviceProbe::kHeld
                   : DeviceProbe::kNotOpened;
    }
    DCB settings{};
    settings.DCBlength = sizeof settings;
    bool serial = GetCommState(device, &settings) != 0;
    CloseHandle(device);
    return serial ? DeviceProbe::kSerial : DeviceProbe::kNotSerial;
}

bool IsListed(const std::vector<PortInfo>& ports, const PortInfo& port) {
    return std::any_of(ports.begin(), ports.end(), [&](const PortInfo& listed) {
        return _stricmp(listed.name.c_str(), port.name.c_str()) == 0;
    });
}

bool IsMapped(const std::string& dosName) {
    wchar_t target[MAX_PATH] = {};
    return QueryDosDeviceW(Widen(dosName).c_str(), target, MAX_PATH) != 0;
}

}  // namespace

// The device map is asked first; only a name it does not know is opened, as a port that
// --port names would be (a hand-made mapping under Wine, a driver the map misses).
bool NamedPortPresent(const PortInfo& port) {
    if (IsNetworkPortName(port.devicePath)) {
        return true;
    }
    const std::string base = Upper(PortBaseName(port.devicePath));
    if (ComNumber(base) > 0) {
        return IsMapped(base) || ProbeDevice("\\\\.\\" + base) != DeviceProbe::kNotOpened;
    }
    return GetFileAttributesW(Widen(port.devicePath).c_str()) != INVALID_FILE_ATTRIBUTES ||
           ProbeDevice(port.devicePath) != DeviceProbe::kNotOpened;
}

// Extra ports that are COM ports keep their COM number; others are numbered after the
// highest one listed, in their given order. Wine's device map holds only the ports it
// made itself: one mapped by hand in the prefix (dosdevices/comN) opens, but is listed
// only when named here.
std::vector<PortInfo> ListPorts(NamedPorts named) {
    std::vector<PortInfo> ports = SystemPorts();
    int next = ports.empty() ? 1 : ports.back().number + 1;
    for (PortInfo& extra : ExtraPortsFromEnvironment()) {
        if (IsListed(ports, extra) || (named == NamedPorts::Present && !NamedPortPresent(extra))) {
            continue;
        }
        int number = ComNumber(extra.name);
        if (number > 0) {
            extra.name = "COM" + std::to_string(number);
            extra.devicePath = "\\\\.\\" + extra.name;
        }
        extra.number = number > 0 ? number : next;
        next = std::max(next, extra.number + 1);
        ports.push_back(std::move(extra));
    }
    return ports;
}

struct PortWatch::Impl {};

PortWatch::PortWatch() : m_impl(std::make_unique<Impl>()) {}

PortWatch::~PortWatch() = default;

// Windows tells of new ports through window messages, not through a descriptor.
int PortWatch::Fd() const {
    return -1;
}

bool PortWatch::Drain() {
    return false;
}

// A COM port that the catalog missed: the device map changed since it was read, or
// does not hold the port at all (Wine's holds only the ports it made itself, not one
// mapped by hand in the prefix; some drivers' ports are missing from it too). The map is
// asked once more for this one name, and the device itself is opened and closed: one
// that opens without serial settings is no port, whatever the map says; one held by
// another program is there, and the open that follows tells the user so.
bool FindUnlistedPort(const std::string& name, std::string& shortName, std::string& devicePath) {
    if (NetworkPortEntry(name, shortName, devicePath)) {
        return true;
    }
    // Device names are case-blind: "com5" is COM5, and is shown so.
    std::string base = Upper(PortBaseName(name));
    std::string path = "\\\\.\\" + base;
    wchar_t target[MAX_PATH] = {};
    bool mapped = QueryDosDeviceW(Widen(base).c_str(), target, MAX_PATH) != 0;
    DeviceProbe probe = ProbeDevice(path);
    if (probe == DeviceProbe::kNotSerial || (probe == DeviceProbe::kNotOpened && !mapped)) {
        return false;
    }
    shortName = base;
    devicePath = path;
    return true;
}

// FindUnlistedPort's refusal of a device that neither the map knows nor opens.
bool PortNameLeadsNowhere(const std::string& name) {
    if (IsNetworkPortName(name)) {
        return false;
    }
    const std::string base = Upper(PortBaseName(name));
    return !IsMapped(base) && ProbeDevice("\\\\.\\" + base) == DeviceProbe::kNotOpened;
}

}  // namespace platform
