#pragma once
// The console a front end writes to: whether it is a terminal, and how wide.

#include <cstdio>

namespace platform {

bool IsTerminal(std::FILE* stream);
// Columns of the terminal the stream goes to; 0 when it is none or does not say.
int TerminalColumns(std::FILE* stream);

}  // namespace platform
