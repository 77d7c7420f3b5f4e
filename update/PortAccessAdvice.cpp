#include "update/PortAccessAdvice.h"

#include "platform/PortPermission.h"

std::string PortAccessAdvice(const std::string& devicePath) {
    return PortAccessAdvice(devicePath, devicePath);
}

std::string PortAccessAdvice(const std::string& devicePath, const std::string& shownPath) {
    const platform::PortPermission permission = platform::CheckPortPermission(devicePath);
    if (!permission.denied) {
        return {};
    }
    std::string text = "Permission denied: you may not open " + shownPath + ".";
    if (permission.groupMayUse) {
        const std::string& group = permission.group;
        const std::string& user = permission.user;
        text += " It belongs to the group " + group + ", and user " + user +
                " is not in it (or joined it after logging in).\n"
                "Fix: sudo usermod -aG " +
                group + " " + user + ", then log out and back in (or run: newgrp " + group + ").";
    } else {
        text +=
            " Only its owner may use it.\n"
            "Fix: ask the administrator for a udev rule that gives the port to a group "
            "you are in, or run as a user who may open it.";
    }
    return text;
}
