// clang-format off
#include <io.h>
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <algorithm>
#include <cctype>

#include "platform/Terminal.h"
#include "platform/WideText_win32.h"

namespace platform {

bool IsTerminal(std::FILE* stream) {
    return _isatty(_fileno(stream)) != 0;
}

int TerminalColumns(std::FILE* stream) {
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(handle, &info)) {
        return 0;
    }
    return info.srWindow.Right - info.srWindow.Left + 1;
}

// A Windows program's terminal is its console; a serial port is never one. What a user
// can name that reaches the console is one of its device names.
bool IsOwnTerminal(const std::string& path) {
    std::string name = path.rfind("\\\\.\\", 0) == 0 ? path.substr(4) : path;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return name == "CON" || name == "CONIN$" || name == "CONOUT$";
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) {
        arguments.push_back(Narrow(wide[i]));
    }
    LocalFree(wide);
    return arguments;
}

// A console that is not there (output to a file or a pipe) has no code page: the bytes
// go out as written, which is UTF-8 too.
Utf8Console::Utf8Console() {
    const UINT page = GetConsoleOutputCP();
    if (page != 0 && page != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
        m_savedOutputPage = page;
    }
}

Utf8Console::~Utf8Console() {
    if (m_savedOutputPage != 0) {
        SetConsoleOutputCP(m_savedOutputPage);
    }
}

}  // namespace platform
