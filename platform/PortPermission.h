#pragma once
// Whether this user may open a serial device, and who may. Serial devices on Linux
// belong to a group (usually dialout); a user outside it is refused, and the front ends
// name the group and the fix.

#include <string>

namespace platform {

struct PortPermission {
    bool denied = false;       // this user may not open the device for reading and writing
    bool groupMayUse = false;  // the device's group (not root's) may read and write it
    std::string group;         // the device's group by name (its number when it has none)
    std::string user;          // this user by name ("$USER" when unknown)
};

// Only looks at permissions: the device is not opened, so a unit on it sees nothing.
// Not denied when the device may be opened or does not exist.
PortPermission CheckPortPermission(const std::string& devicePath);

}  // namespace platform
