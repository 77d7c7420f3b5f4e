#include <windows.h>

#include "platform/DeviceAccess.h"
#include "platform/PortCatalog.h"

namespace platform {

DeviceAccess LookUpDeviceAccess(const std::string& /*devicePath*/) {
    return {};
}

// A COM port that the catalog missed (the device map changed since it was read): the
// system's device map is asked once more for this one name.
bool FindUnlistedPort(const std::string& name, std::string& shortName, std::string& devicePath) {
    std::string base = PortBaseName(name);
    char target[MAX_PATH] = {};
    if (QueryDosDeviceA(base.c_str(), target, sizeof target) == 0) {
        return false;
    }
    shortName = base;
    devicePath = "\\\\.\\" + base;
    return true;
}

}  // namespace platform
