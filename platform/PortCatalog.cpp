#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/PortCatalog.h"

#include "platform/NetworkSerialPort.h"

// The parts of the catalog that every system shares: the order of port names and the
// ports named in ZANFER_UPDATE_PORTS.

namespace platform {
namespace {

#ifdef _WIN32
constexpr const char* kPathSeparators = "\\/";
#else
constexpr const char* kPathSeparators = "/";
#endif

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The digit run that starts at pos, without leading zeros, and the position after it.
std::string_view DigitRun(std::string_view text, std::size_t& pos) {
    std::size_t start = pos;
    while (pos < text.size() && IsDigit(text[pos])) {
        ++pos;
    }
    std::string_view run = text.substr(start, pos - start);
    std::size_t first = run.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view() : run.substr(first);
}

}  // namespace

bool PortPathLess(const std::string& a, const std::string& b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            std::string_view x = DigitRun(a, i);
            std::string_view y = DigitRun(b, j);
            if (x.size() != y.size()) {
                return x.size() < y.size();
            }
            if (x != y) {
                return x < y;
            }
            continue;
        }
        if (a[i] != b[j]) {
            return a[i] < b[j];
        }
        ++i;
        ++j;
    }
    if ((i < a.size()) != (j < b.size())) {
        return j < b.size();
    }
    return a < b;  // equal but for leading zeros: keep the order strict and stable
}

namespace {

// Where the entry that begins at start ends. A network port's name holds the colon of
// its scheme and the one before its TCP port: on systems whose list separator is the
// colon, the entry runs on to the first separator after the TCP port's digits.
std::size_t EntryEnd(const std::string& text, std::size_t start) {
    std::size_t from = start;
    if (IsNetworkPortName(text.substr(start))) {
        std::size_t scheme = text.find("://", start);
        std::size_t portColon = text.find(':', scheme + 3);
        from = portColon == std::string::npos ? scheme + 3 : portColon + 1;
    }
    return text.find(kPortListSeparator, from);
}

}  // namespace

bool NetworkPortEntry(const std::string& name, std::string& shortName, std::string& devicePath) {
    NetworkPortAddress address;
    if (!ParseNetworkPortName(name, address)) {
        return false;
    }
    shortName = name;
    devicePath = name;
    return true;
}

std::vector<PortInfo> ExtraPortsFromEnvironment() {
    std::vector<PortInfo> ports;
    const char* list = std::getenv("ZANFER_UPDATE_PORTS");
    if (list == nullptr) {
        return ports;
    }
    std::string text = list;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = EntryEnd(text, start);
        std::string path = text.substr(start, end == std::string::npos ? end : end - start);
        if (!path.empty()) {
            PortInfo port;
            port.devicePath = path;
            port.name = IsNetworkPortName(path) ? path : PortBaseName(path);
            ports.push_back(port);
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return ports;
}

std::vector<PortInfo> AbsentNamedPorts() {
    std::vector<PortInfo> absent;
    for (PortInfo& port : ExtraPortsFromEnvironment()) {
        if (!NamedPortPresent(port)) {
            absent.push_back(std::move(port));
        }
    }
    return absent;
}

const PortInfo* FindPortNumber(const std::vector<PortInfo>& catalog, int number) {
    for (const PortInfo& port : catalog) {
        if (port.number == number) {
            return &port;
        }
    }
    return nullptr;
}

std::string PortBaseName(const std::string& path) {
    auto slash = path.find_last_of(kPathSeparators);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace platform
