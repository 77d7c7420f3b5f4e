#include <windows.h>

#include <cctype>

#include "platform/DeviceAccess.h"
#include "platform/PortCatalog.h"

namespace platform {

DeviceAccess LookUpDeviceAccess(const std::string& /*devicePath*/) {
    return {};
}

// A COM port that the catalog missed (the device map changed since it was read): the
// system's device map is asked once more for this one name.
bool FindUnlistedPort(const std::string& name, std::string& shortName, std::string& devicePath) {
    // Device names are case-blind: "com5" is COM5, and is shown so.
    std::string base = PortBaseName(name);
    for (char& c : base) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    char target[MAX_PATH] = {};
    if (QueryDosDeviceA(base.c_str(), target, sizeof target) == 0) {
        return false;
    }
    shortName = base;
    devicePath = "\\\\.\\" + base;
    return true;
}

}  // namespace platform
