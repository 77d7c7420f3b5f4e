#include "app/cli/PortAccess.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace cli {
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

std::string PortAccessAdvice(const std::string& devicePath) {
    // access() judges with the real user and groups, as open() will for this process.
    if (access(devicePath.c_str(), R_OK | W_OK) == 0 || errno != EACCES) {
        return {};
    }
    struct stat st {};
    if (stat(devicePath.c_str(), &st) != 0) {
        return {};
    }
    std::string text = "Permission denied: you may not open " + devicePath + ".";
    const bool groupMayUse = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    if (groupMayUse && st.st_gid != 0) {
        std::string group = GroupName(st.st_gid);
        text += " It belongs to the group " + group + ", and user " + UserName() +
                " is not in it (or joined it after logging in).\n"
                "Fix: sudo usermod -aG " +
                group + " " + UserName() + ", then log out and back in (or run: newgrp " + group +
                ").";
    } else {
        text +=
            " Only its owner may use it.\n"
            "Fix: ask the administrator for a udev rule that gives the port to a group "
            "you are in, or run as a user who may open it.";
    }
    return text;
}

}  // namespace cli
