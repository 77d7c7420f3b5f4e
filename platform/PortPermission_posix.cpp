/*
 * Asks access() whether the process may read and write a device and, only when that fails with
 * EACCES, looks up the device's group and the user's name for the caller to show.
 */
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/PortPermission.h"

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

}  // namespace

PortPermission CheckPortPermission(const std::string& devicePath) {
    PortPermission permission;
    // access() judges with the real user and groups, as open() will for this process.
    if (access(devicePath.c_str(), R_OK | W_OK) == 0 || errno != EACCES) {
        return permission;
    }
    // When the path cannot be looked up either, the result stays not denied.
    struct stat st {};
    if (stat(devicePath.c_str(), &st) != 0) {
        return permission;
    }
    permission.denied = true;
    // Both bits are needed: mode 0660 passes, 0640 does not.
    permission.groupMayUse =
        (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP) && st.st_gid != 0;
    permission.group = GroupName(st.st_gid);
    permission.user = UserName();
    return permission;
}

}  // namespace platform
