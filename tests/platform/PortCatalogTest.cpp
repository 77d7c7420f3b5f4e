/*
 * Checks how serial ports are listed, named, ordered and watched, both the machine's own and those
 * named in an environment variable. The catalog reads that variable from the process environment,
 * so a test sets it through a scope guard before asking for ports, and the guard puts the caller's
 * value back afterwards. Pseudo-terminals, symlinks and plain files in a scratch folder play the
 * ports that come and go. Because the machine's own ports differ from run to run, the tests
 * compare against a baseline taken on the spot or check properties that must hold for whatever
 * list comes back.
 */
#include "platform/PortCatalog.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/PtyPair.h"
#include "tests/support/ScratchFolder.h"

using platform::ExtraPortsFromEnvironment;
using platform::ListPorts;
using platform::PortInfo;
using platform::PortPathLess;

namespace {

// Sets ZANFER_UPDATE_PORTS (or removes it, for nullptr) for one scope.
class PortsVariable {
public:
    explicit PortsVariable(const char* value) {
        // The old value has to be copied before setenv or unsetenv runs, since either may
        // invalidate the pointer getenv returned.
        const char* saved = std::getenv(kName);
        m_had = saved != nullptr;
        m_saved = m_had ? saved : "";
        if (value != nullptr) {
            setenv(kName, value, 1);
        } else {
            unsetenv(kName);
        }
    }
    ~PortsVariable() {
        // A variable that was set to an empty string goes back to empty and one that was unset is
        // removed again; m_saved alone could not tell the two apart.
        if (m_had) {
            setenv(kName, m_saved.c_str(), 1);
        } else {
            unsetenv(kName);
        }
    }

private:
    static constexpr const char* kName = "ZANFER_UPDATE_PORTS";
    bool m_had;
    std::string m_saved;
};

std::vector<std::string> Paths(const std::vector<PortInfo>& ports) {
    std::vector<std::string> paths;
    for (const PortInfo& port : ports) {
        paths.push_back(port.devicePath);
    }
    return paths;
}

}  // namespace

TEST(PortCatalog, ExtraPortsAreTheColonSeparatedPathsInTheirOrder) {
    struct Case {
        const char* value;
        std::vector<std::string> paths;
    };
    // Empty pieces between colons yield no port, so ":::" gives an empty list, and "/tmp/b" before
    // "/tmp/a" shows that the order is kept rather than sorted.
    const Case cases[] = {
        {nullptr, {}},
        {"", {}},
        {":::", {}},
        {"/dev/pts/7", {"/dev/pts/7"}},
        {"/tmp/b:/tmp/a", {"/tmp/b", "/tmp/a"}},
        {"::/dev/pts/3::/tmp/sim-port:", {"/dev/pts/3", "/tmp/sim-port"}},
        // A network port's colons belong to its name.
        {"rfc2217://10.0.0.7:4001", {"rfc2217://10.0.0.7:4001"}},
        {"/dev/pts/3:socket://rack-4.lab:2001:rfc2217://127.0.0.1:7000:/tmp/x",
         {"/dev/pts/3", "socket://rack-4.lab:2001", "rfc2217://127.0.0.1:7000", "/tmp/x"}},
    };
    for (const Case& c : cases) {
        // Lives for one pass of the loop, so each case starts from the caller's environment and
        // not from the previous case's value.
        PortsVariable variable(c.value);
        EXPECT_EQ(Paths(ExtraPortsFromEnvironment()), c.paths)
            << (c.value != nullptr ? c.value : "(unset)");
    }
}

TEST(PortCatalog, ExtraPortIsNamedAfterTheLastPathComponent) {
    // "/dev/pts/12" is cut after its last slash to "12", while "relative" has no slash and is its
    // own name.
    PortsVariable variable("/dev/pts/12:relative");
    std::vector<PortInfo> ports = ExtraPortsFromEnvironment();
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].name, "12");
    EXPECT_EQ(ports[1].name, "relative");
    EXPECT_EQ(ports[0].usbVendorId, "");
}

TEST(PortCatalog, ANetworkPortIsNamedAsGiven) {
    PortsVariable variable("socket://rack-4.lab:2001");
    std::vector<PortInfo> ports = ExtraPortsFromEnvironment();
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].name, "socket://rack-4.lab:2001");
    std::string name;
    std::string path;
    // A network name fills both name and path with the full text, unlike a device path, whose name
    // is only its last part. Without a TCP port, as below, it is no network port and is refused.
    EXPECT_TRUE(platform::FindUnlistedPort("rfc2217://127.0.0.1:7000", name, path));
    EXPECT_EQ(name, "rfc2217://127.0.0.1:7000");
    EXPECT_EQ(path, "rfc2217://127.0.0.1:7000");
    EXPECT_FALSE(platform::FindUnlistedPort("rfc2217://127.0.0.1", name, path));
}

// The named paths that are there follow the system's ports in their given order and are
// numbered after them; the others are absent, in their order too, until they appear.
TEST(PortCatalog, NamedPathsThatAreThereFollowTheSystemPortsTheOthersAreAbsent) {
    // Held to the end of the test: the slave path and the link to it count as present only while
    // the pair is open.
    testsupport::PtyPair pty;
    ASSERT_TRUE(pty.IsValid());
    testsupport::ScratchFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    const std::string link = folder.Path() + "/ttySIM0";
    std::filesystem::create_symlink(pty.SlavePath(), link);
    const std::string dangling = folder.Path() + "/ttyGone";
    std::filesystem::create_symlink(folder.Path() + "/ended", dangling);
    struct Case {
        std::string path;
        bool present;
    };
    // Present and absent paths alternate, so a listing that grouped or sorted them would break the
    // order checks below. The link and the terminal it leads to are both expected, each under its
    // own path.
    const Case cases[] = {
        {folder.Path() + "/ttySIM9", false},  // a simulator not started yet
        {pty.SlavePath(), true},
        {dangling, false},  // the link of a simulator that has ended
        {link, true},
        {"rfc2217://127.0.0.1:7000", true},  // only connecting would tell
        {folder.Write("plain", ""), true},   // there, though no terminal: its open says so
        {"/nonexistent/tty", false},
    };
    std::string variable;
    std::vector<std::string> present;
    std::vector<std::string> absent;
    std::vector<std::string> every;
    for (const Case& c : cases) {
        // Only the first path goes in without a colon before it. The colons inside the network
        // name must survive the catalog's splitting.
        variable += (variable.empty() ? "" : ":") + c.path;
        (c.present ? present : absent).push_back(c.path);
        every.push_back(c.path);
        PortInfo port;
        port.devicePath = c.path;
        EXPECT_EQ(platform::NamedPortPresent(port), c.present) << c.path;
    }
    std::vector<PortInfo> system;
    {
        // The baseline is taken with the variable removed, in a block of its own, so that it holds
        // the system's ports alone.
        PortsVariable none(nullptr);
        system = ListPorts();
    }
    PortsVariable named(variable.c_str());
    const std::vector<PortInfo> ports = ListPorts();
    // Must stop the test on a mismatch, because the iterator arithmetic below needs at least
    // system.size() entries. Four of the seven cases are present, so with two system ports six are
    // expected, the named ones numbered 3 to 6.
    ASSERT_EQ(ports.size(), system.size() + present.size());
    for (std::size_t i = 0; i < ports.size(); ++i) {
        EXPECT_EQ(ports[i].number, static_cast<int>(i + 1));
    }
    std::vector<std::string> paths = Paths(ports);
    EXPECT_EQ(std::vector<std::string>(paths.begin(), paths.begin() + system.size()),
              Paths(system));
    EXPECT_EQ(std::vector<std::string>(paths.begin() + system.size(), paths.end()), present);
    EXPECT_EQ(Paths(platform::AbsentNamedPorts()), absent);
    for (const PortInfo& port : platform::AbsentNamedPorts()) {
        EXPECT_EQ(port.number, 0) << port.devicePath;
    }
    // The watch looks at every named path itself, there or not.
    paths = Paths(ListPorts(platform::NamedPorts::Every));
    // Here absent paths keep their place among the present ones, so all seven follow the system's
    // ports exactly as given.
    EXPECT_EQ(std::vector<std::string>(paths.begin() + system.size(), paths.end()), every);
}

// A path that appears is listed from then on; one that goes is absent again.
TEST(PortCatalog, ANamedPathIsListedWhileItIsThere) {
    testsupport::ScratchFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    const std::string link = folder.Path() + "/ttySIM0";
    PortsVariable named(link.c_str());
    // Asks for a fresh list at each call. The variable stays the same throughout, so only the file
    // system can change the answer.
    auto listed = [&link] {
        const std::vector<std::string> paths = Paths(ListPorts());
        return std::find(paths.begin(), paths.end(), link) != paths.end();
    };
    EXPECT_FALSE(listed());
    {
        testsupport::PtyPair pty;
        ASSERT_TRUE(pty.IsValid());
        std::filesystem::create_symlink(pty.SlavePath(), link);
        EXPECT_TRUE(listed());
        EXPECT_TRUE(platform::AbsentNamedPorts().empty());
    }
    std::filesystem::remove(link);
    EXPECT_FALSE(listed());
    EXPECT_EQ(Paths(platform::AbsentNamedPorts()), std::vector<std::string>{link});
}

// Why a name that is no port was refused: nothing there, or something that is no
// serial device.
TEST(PortCatalog, ANameThatLeadsNowhereIsToldFromOneThatIsNoSerialDevice) {
    testsupport::ScratchFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    const std::string dangling = folder.Path() + "/ttyGone";
    std::filesystem::create_symlink(folder.Path() + "/ended", dangling);
    struct Case {
        std::string name;
        bool nowhere;
    };
    // The bare name "null" is expected to fare like "/dev/null": something exists there, but it is
    // no serial port. A folder exists as well, and a network name is not reported as leading
    // nowhere.
    const Case cases[] = {
        {"ttyNOPE9", true},     {"/nonexistent/tty", true},
        {dangling, true},       {folder.Path() + "/x", true},
        {"null", false},        {"/dev/null", false},
        {folder.Path(), false}, {"rfc2217://127.0.0.1:7000", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::PortNameLeadsNowhere(c.name), c.nowhere) << c.name;
    }
}

TEST(PortCatalog, SystemPortsAreDeviceNodesInNaturalOrder) {
    // Named ports follow the system's in their given order and may lie outside /dev, so either
    // check below could fail with the variable set.
    PortsVariable variable(nullptr);
    std::vector<PortInfo> ports = ListPorts();
    EXPECT_TRUE(
        std::is_sorted(ports.begin(), ports.end(), [](const PortInfo& a, const PortInfo& b) {
            return PortPathLess(a.devicePath, b.devicePath);
        }));
    for (const PortInfo& port : ports) {
        EXPECT_EQ(port.devicePath.rfind("/dev/", 0), 0u) << port.devicePath;
        // The substring starts at the last slash and includes it, hence the "/" put before the
        // name: "/dev/ttyS0" gives "/ttyS0".
        EXPECT_EQ("/" + port.name, port.devicePath.substr(port.devicePath.rfind('/')));
    }
}

TEST(PortCatalog, PortPathsCompareWithNumbersAsNumbers) {
    struct Case {
        const char* a;
        const char* b;
        bool less;
    };
    // The last case has numbers of 20 and 21 digits, both beyond a 64-bit integer, so digit runs
    // cannot be compared by converting them to one. Where one path is a prefix of the other, the
    // shorter comes first.
    const Case cases[] = {
        {"/dev/ttyS2", "/dev/ttyS10", true},
        {"/dev/ttyS10", "/dev/ttyS2", false},
        {"/dev/ttyUSB9", "/dev/ttyUSB10", true},
        {"/dev/ttyACM0", "/dev/ttyUSB0", true},
        {"/dev/ttyS1", "/dev/ttyS1", false},
        {"/dev/ttyS", "/dev/ttyS0", true},
        {"/dev/ttyS0", "/dev/ttyS", false},
        {"/dev/ttyS01", "/dev/ttyS1", true},  // equal numbers: still a strict order
        {"/dev/ttyS1", "/dev/ttyS01", false},
        {"/dev/ttyS1a", "/dev/ttyS1b", true},
        {"/dev/ttyS99999999999999999999", "/dev/ttyS100000000000000000000", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PortPathLess(c.a, c.b), c.less) << c.a << " < " << c.b;
    }
}

TEST(PortWatch, OffersAPollableDescriptorOrSaysItHasNone) {
    platform::PortWatch watch;
    if (!watch.IsValid()) {
        // Without a device manager there is nothing to watch; that is no error.
        EXPECT_EQ(watch.Fd(), -1);
        EXPECT_FALSE(watch.Drain());
        return;
    }
    pollfd pfd{watch.Fd(), POLLIN, 0};
    // With a time-out of zero poll returns at once; 0 and 1 are both fine, as events may or may
    // not be pending. POLLNVAL is reported without being asked for when the descriptor is not
    // open.
    EXPECT_GE(poll(&pfd, 1, 0), 0);
    EXPECT_EQ(pfd.revents & POLLNVAL, 0);
    watch.Drain();  // consumes whatever happened to be pending
    pfd.revents = 0;
    // One Drain has to empty the descriptor completely; anything left would make a poll loop wake
    // again at once.
    ASSERT_GE(poll(&pfd, 1, 0), 0);
    EXPECT_EQ(pfd.revents & POLLIN, 0) << "Drain left events pending";
}
