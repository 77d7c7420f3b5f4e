#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/DeviceAccess.h"

namespace platform {
namespace {

std::string GroupName(gid_t gid) {
    const group* g = getgrgid(gid);
    return g != nullptr ? g->gr_name : std::to_string(gid);
}

std::string UserName() {
    const passwd* p = getpwuid(getuid());
    return p != nullptr ? p->pw_name : "$USER";
}

bool IsCharacterDevice(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

}  // namespace

DeviceAccess LookUpDeviceAccess(const std::string& devicePath) {
    DeviceAccess access;
    // access() judges with the real user and groups, as open() will for this process.
    if (::access(devicePath.c_str(), R_OK | W_OK) == 0 || errno != EACCES) {
        return access;
    }
    struct stat st {};
    if (stat(devicePath.c_str(), &st) != 0) {
        return access;
    }
    access.denied = true;
    access.userName = UserName();
    const bool groupMayUse = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    if (groupMayUse && st.st_gid != 0) {
        access.owningGroup = GroupName(st.st_gid);
    }
    return access;
}

// What the user sees for an unlisted device: its path below /dev ("pts/3"), or the last
// part of any other path ("ttySIM0" for a simulator's link).
bool FindUnlistedPort(const std::string& name, std::string& shortName, std::string& devicePath) {
    std::string path = name.find('/') == std::string::npos ? "/dev/" + name : name;
    if (!IsCharacterDevice(path)) {
        return false;
    }
    devicePath = path;
    if (path.rfind("/dev/", 0) == 0) {
        shortName = path.substr(5);
    } else {
        std::size_t slash = path.find_last_of('/');
        shortName = slash == std::string::npos ? path : path.substr(slash + 1);
    }
    return true;
}

}  // namespace platform
