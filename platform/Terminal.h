#pragma once
// The console a front end works with: its arguments, whether it is a terminal, how wide,
// and in which encoding it shows text.

#include <cstdio>
#include <string>
#include <vector>

namespace platform {

bool IsTerminal(std::FILE* stream);
// Columns of the terminal the stream goes to; 0 when it is none or does not say.
int TerminalColumns(std::FILE* stream);

// Whether the device at path is this process's own terminal: /dev/tty, the controlling
// terminal, or the terminal that standard input, output or error is on. Such a device
// is the user's console, never an instrument's port.
bool IsOwnTerminal(const std::string& path);

// The program's arguments as UTF-8, the program's name first. Windows passes main() the
// command line in the ANSI code page, where a name outside it is lost; there the line
// is read again as UTF-16. Elsewhere they are argv as given.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// While it lives, the console shows the UTF-8 the program writes as the characters they
// are; the console's own setting is put back when it ends. Nothing to do where terminals
// take UTF-8 already.
class Utf8Console {
public:
    Utf8Console();
    ~Utf8Console();
    Utf8Console(const Utf8Console&) = delete;
    Utf8Console& operator=(const Utf8Console&) = delete;

private:
    unsigned m_savedOutputPage = 0;  // 0: nothing to put back
};

}  // namespace platform
