#include <windows.h>

#include <vector>

#include "platform/UserSession.h"
#include "platform/WideText_win32.h"

namespace platform {
namespace {

constexpr const char* kAppFolderName = "ZanferUpdate";

}  // namespace

std::string HostName() {
    wchar_t name[256] = {};
    DWORD size = sizeof name / sizeof name[0];
    if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size)) {
        return {};
    }
    return Narrow(std::wstring_view(name, size));
}

// A user's name may be outside any one ANSI code page (Łukasz): it is read as UTF-16.
std::string UserName() {
    wchar_t name[257] = {};  // UNLEN + 1
    DWORD size = sizeof name / sizeof name[0];
    if (!GetUserNameW(name, &size) || size == 0) {
        return EnvironmentValue("USERNAME");
    }
    return Narrow(std::wstring_view(name, size - 1));  // size counts the terminating zero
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
    const std::wstring wideName = Widen(name);
    DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (size == 0) {
        return {};
    }
    std::vector<wchar_t> value(size);
    DWORD got = GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
    if (got == 0 || got >= size) {
        return {};
    }
    return Narrow(std::wstring_view(value.data(), got));
}

}  // namespace platform
