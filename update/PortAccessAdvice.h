#pragma once
// Why a serial port will not open for this user, and what fixes it, in the words both
// front ends show: the sequence itself can only say that the port would not open.

#include <string>
#include <system_error>

// Empty when this user may open the device for reading and writing (or the device does
// not exist); otherwise the reason and the fix, ready to show. Only looks at
// permissions: the device is not opened, so a unit on it sees nothing. An open that
// failed because the path leads nowhere (error) is told as such.
// For a port a network serial server carries (rfc2217://, socket://) the reason is the
// network's or the server's, as error (the failure the open met) tells it; empty when
// there is none. The device is named as shownPath: a front end that shows paths in its
// own safe form (every control byte visible) passes that; empty: as devicePath.
std::string PortAccessAdvice(const std::string& devicePath, const std::error_code& error = {},
                             const std::string& shownPath = {});
