#pragma once
// Whether this user may open a device node, and who may: the facts behind the advice
// that the command line gives when a port will not open. Only permissions are looked
// at; the device is not opened.

#include <string>

namespace platform {

struct DeviceAccess {
    bool denied = false;      // the device exists and this user may not read and write it
    std::string owningGroup;  // the group given both rights on it; empty when none (or root)
    std::string userName;     // this user's name
};

// On Windows every user may open a COM port that no program holds: never denied.
DeviceAccess LookUpDeviceAccess(const std::string& devicePath);

// A serial device that the catalog does not list, named by the user: a path, or a bare
// name below /dev ("pts/3"); on Windows a name "COMn" or a device path "\\.\COMn".
// On success the entry carries the name shown to the user and the path to open.
bool FindUnlistedPort(const std::string& name, std::string& shortName, std::string& devicePath);

}  // namespace platform
