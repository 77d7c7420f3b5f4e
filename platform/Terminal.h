#pragma once
// The console a front end writes to: whether it is a terminal, and how wide.

#include <cstdio>
#include <string>

namespace platform {

bool IsTerminal(std::FILE* stream);
// Columns of the terminal the stream goes to; 0 when it is none or does not say.
int TerminalColumns(std::FILE* stream);

// Whether the device at path is this process's own terminal: /dev/tty, the controlling
// terminal, or the terminal that standard input, output or error is on. Such a device
// is the user's console, never an instrument's port.
bool IsOwnTerminal(const std::string& path);

}  // namespace platform
