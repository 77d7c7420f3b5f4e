#pragma once
// Why a serial port will not open for this user, and what fixes it, in the words both
// front ends show: the sequence itself can only say that the port would not open.

#include <string>

// Empty when this user may open the device for reading and writing (or the device does
// not exist); otherwise the reason and the fix, ready to show. Only looks at
// permissions: the device is not opened, so a unit on it sees nothing.
std::string PortAccessAdvice(const std::string& devicePath);
// The same, naming the device as shownPath: a front end that shows paths in its own
// safe form (every control byte visible) passes that.
std::string PortAccessAdvice(const std::string& devicePath, const std::string& shownPath);
