// The advice for a serial device this user may not open, judged by the real kernel: a
// pseudo-terminal given the owner, group and mode that Linux gives serial devices, seen
// by a user who is not in that group.

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/SerialDevice.h"
#include "tests/support/OtherUser.h"
#include "tests/support/PtyPair.h"
#include "update/PortAccessAdvice.h"

namespace {

struct DeviceCase {
    const char* name;
    bool dialoutGroup;  // the device's group: dialout, else root's
    mode_t mode;
    std::string advice;  // what follows the first sentence; empty: no advice at all
};

TEST(PortAccessAdvice, NamesTheGroupAndTheFixOnlyWhenThisUserMayNotOpenTheDevice) {
    const group* dialout = getgrnam("dialout");
    if (geteuid() != 0 || dialout == nullptr) {
        GTEST_SKIP() << "needs root and a dialout group to make a device nobody may not open";
    }
    const std::string groupFix =
        " It belongs to the group dialout, and user nobody is not in it (or joined it after "
        "logging in).\nFix: sudo usermod -aG dialout nobody, then log out and back in (or "
        "run: newgrp dialout).";
    const std::string ownerOnly =
        " Only its owner may use it.\nFix: ask the administrator for a udev rule that gives "
        "the port to a group you are in, or run as a user who may open it.";
    const DeviceCase cases[] = {
        {"serial device of dialout", true, 0660, groupFix},
        // Root's group is no group to join.
        {"group root", false, 0660, ownerOnly},
        {"owner only", true, 0600, ownerOnly},
        {"group may only read", true, 0640, ownerOnly},
        {"everyone may use it", true, 0666, ""},
    };
    for (const DeviceCase& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::PtyPair pty;
        ASSERT_TRUE(pty.IsValid());
        const std::string& path = pty.SlavePath();
        ASSERT_EQ(chown(path.c_str(), 0, c.dialoutGroup ? dialout->gr_gid : 0), 0);
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        // Root itself may open anything.
        EXPECT_EQ(PortAccessAdvice(path), "");
        testsupport::OtherUser nobody;
        ASSERT_TRUE(nobody.Active());
        const std::string advice = PortAccessAdvice(path);
        if (c.advice.empty()) {
            EXPECT_EQ(advice, "");
        } else {
            EXPECT_EQ(advice, "Permission denied: you may not open " + path + "." + c.advice);
            // A front end may name the device in its own shown form.
            EXPECT_EQ(PortAccessAdvice(path, {}, "x\\x0Ay"),
                      "Permission denied: you may not open x\\x0Ay." + c.advice);
        }
    }
}

TEST(PortAccessAdvice, NoneForADeviceThatIsNotThere) {
    testsupport::OtherUser nobody;
    EXPECT_EQ(PortAccessAdvice("/dev/no-such-serial-port"), "");
}

// A port that went away between its choice and its open is said to be gone, by the
// open's own error; a port another program holds gets no such words.
TEST(PortAccessAdvice, AnOpenThatFoundNothingThereSaysThePortIsGone) {
    const std::string gone = "/tmp/zanfer-no-such-dir/ttySIM9";
    platform::SerialDevice device;
    ASSERT_FALSE(device.Open(gone));
    EXPECT_EQ(PortAccessAdvice(gone, device.LastError().code, "ttySIM9"),
              "ttySIM9 does not exist (any more): the unit was unplugged, or the simulator "
              "behind the link has ended. Connect it and run again.");
    testsupport::PtyPair pty;
    ASSERT_TRUE(pty.IsValid());
    platform::SerialDevice holder;
    ASSERT_TRUE(holder.Open(pty.SlavePath()));
    platform::SerialDevice second;
    ASSERT_FALSE(second.Open(pty.SlavePath()));
    EXPECT_EQ(second.LastError().fault, platform::SerialFault::Held);
    EXPECT_EQ(PortAccessAdvice(pty.SlavePath(), second.LastError().code), "");
}

}  // namespace
