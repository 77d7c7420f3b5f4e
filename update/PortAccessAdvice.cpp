#include "update/PortAccessAdvice.h"

#include "platform/NetworkSerialPort.h"
#include "platform/PortPermission.h"

namespace {

// The server is named as the user named it; the reason is the system's or the
// protocol's own words.
std::string NetworkPortAdvice(const std::string& name, const std::error_code& error) {
    if (!error) {
        return {};
    }
    return "The network serial server at " + name + " could not be used: " + error.message() + ".";
}

}  // namespace

std::string PortAccessAdvice(const std::string& devicePath, const std::error_code& error,
                             const std::string& shownPath) {
    const std::string& shown = shownPath.empty() ? devicePath : shownPath;
    if (platform::IsNetworkPortName(devicePath)) {
        return NetworkPortAdvice(shown, error);
    }
    // A path that was there when the port was chosen and had gone when it was opened:
    // the sequence's own words would blame another program.
    if (error == std::errc::no_such_file_or_directory) {
        return shown +
               " does not exist (any more): the unit was unplugged, or the simulator "
               "behind the link has ended. Connect it and run again.";
    }
    const platform::PortPermission permission = platform::CheckPortPermission(devicePath);
    if (!permission.denied) {
        return {};
    }
    std::string text = "Permission denied: you may not open " + shown + ".";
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
