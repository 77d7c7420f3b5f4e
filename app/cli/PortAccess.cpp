/*
 * Words the platform's permission lookup as advice for the user: no text without a denial,
 * otherwise one of two fixes, chosen by whether an owning group is known.
 */
#include "app/cli/PortAccess.h"

#include "platform/DeviceAccess.h"

namespace cli {

std::string PortAccessAdvice(const std::string& devicePath) {
    platform::DeviceAccess access = platform::LookUpDeviceAccess(devicePath);
    if (!access.denied) {
        return {};
    }
    std::string text = "Permission denied: you may not open " + devicePath + ".";
    if (!access.owningGroup.empty()) {
        const std::string& group = access.owningGroup;
        // A session keeps the groups it was started with, so the advice pairs usermod with a new
        // login or newgrp.
        text += " It belongs to the group " + group + ", and user " + access.userName +
                " is not in it (or joined it after logging in).\n"
                "Fix: sudo usermod -aG " +
                group + " " + access.userName + ", then log out and back in (or run: newgrp " +
                group + ").";
    } else {
        text +=
            " Only its owner may use it.\n"
            "Fix: ask the administrator for a udev rule that gives the port to a group "
            "you are in, or run as a user who may open it.";
    }
    return text;
}

}  // namespace cli
