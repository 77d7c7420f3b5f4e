#pragma once
// Why a serial port will not open for this user, and what fixes it. Serial devices
// on Linux belong to a group (usually dialout); a user outside it gets "permission
// denied", which the update sequence can only report as a port that would not open.

#include <string>

namespace cli {

// Empty when this user may open the device for reading and writing (or the device
// does not exist); otherwise the reason and the fix, ready to print. Only looks at
// permissions: the device is not opened, so a unit on it sees nothing.
std::string PortAccessAdvice(const std::string& devicePath);

}  // namespace cli
