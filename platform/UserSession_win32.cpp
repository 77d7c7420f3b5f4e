#include <windows.h>

#include <vector>

#include "platform/UserSession.h"

namespace platform {
namespace {

constexpr const char* kAppFolderName = "ZanferUpdate";

}  // namespace

std::string HostName() {
    char name[256] = {};
    DWORD size = sizeof name;
    if (!GetComputerNameExA(ComputerNameDnsHostname, name, &size)) {
        return {};
    }
    return std::string(name, size);
}

std::string UserName() {
    char name[257] = {};  // UNLEN + 1
    DWORD size = sizeof name;
    if (!GetUserNameA(name, &size) || size == 0) {
        return EnvironmentValue("USERNAME");
    }
    return std::string(name, size - 1);  // size counts the terminating zero
}

// %LOCALAPPDATA% is the user's folder that is not carried to other machines; a profile
// that lacks the variable still has the folder under its own.
std::string AppStateFolder() {
    std::string local = EnvironmentValue("LOCALAPPDATA");
    if (local.empty()) {
        std::string profile = EnvironmentValue("USERPROFILE");
        if (profile.empty()) {
            return {};
        }
        local = PathInFolder(profile, "AppData\\Local");
    }
    return PathInFolder(local, kAppFolderName);
}

std::string PathInFolder(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '\\' || folder.back() == '/') {
        return folder + name;
    }
    return folder + "\\" + name;
}

std::string EnvironmentValue(const char* name) {
    DWORD size = GetEnvironmentVariableA(name, nullptr, 0);
    if (size == 0) {
        return {};
    }
    std::vector<char> value(size);
    DWORD got = GetEnvironmentVariableA(name, value.data(), size);
    if (got == 0 || got >= size) {
        return {};
    }
    return std::string(value.data(), got);
}

}  // namespace platform
