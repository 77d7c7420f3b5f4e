#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/Terminal.h"

namespace platform {
namespace {

// /dev/tty: whatever the controlling terminal of the opener is.
constexpr unsigned kTtyAliasMajor = 5;
constexpr unsigned kTtyAliasMinor = 0;
// The controlling terminal's device number is the seventh field of /proc/self/stat.
constexpr int kTtyNrField = 7;

// The controlling terminal's device number; 0 when there is none.
dev_t ControllingTerminal() {
    std::ifstream file("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The command name (field 2) is in parentheses and may hold spaces: count after it.
    std::size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream rest(text.substr(close + 1));
    std::string field;
    for (int index = 3; index <= kTtyNrField && rest >> field; ++index) {
    }
    return static_cast<dev_t>(std::strtoul(field.c_str(), nullptr, 10));
}

bool StandardStreamIsOn(dev_t device) {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        struct stat info {};
        if (isatty(fd) == 1 && fstat(fd, &info) == 0 && info.st_rdev == device) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool IsTerminal(std::FILE* stream) {
    return isatty(fileno(stream)) == 1;
}

int TerminalColumns(std::FILE* stream) {
    winsize size{};
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0) {
        return 0;
    }
    return size.ws_col;
}

bool IsOwnTerminal(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) {
        return false;
    }
    if (info.st_rdev == makedev(kTtyAliasMajor, kTtyAliasMinor)) {
        return true;
    }
    dev_t controlling = ControllingTerminal();
    return (controlling != 0 && info.st_rdev == controlling) || StandardStreamIsOn(info.st_rdev);
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

Utf8Console::Utf8Console() = default;

Utf8Console::~Utf8Console() = default;

}  // namespace platform
