#include "platform/PortCatalog.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

using platform::ExtraPortsFromEnvironment;
using platform::ListPorts;
using platform::PortInfo;
using platform::PortPathLess;

namespace {

// Sets ZANFER_UPDATE_PORTS (or removes it, for nullptr) for one scope.
class PortsVariable {
public:
    explicit PortsVariable(const char* value) {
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
        PortsVariable variable(c.value);
        EXPECT_EQ(Paths(ExtraPortsFromEnvironment()), c.paths)
            << (c.value != nullptr ? c.value : "(unset)");
    }
}

TEST(PortCatalog, ExtraPortIsNamedAfterTheLastPathComponent) {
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
    EXPECT_TRUE(platform::FindUnlistedPort("rfc2217://127.0.0.1:7000", name, path));
    EXPECT_EQ(name, "rfc2217://127.0.0.1:7000");
    EXPECT_EQ(path, "rfc2217://127.0.0.1:7000");
    EXPECT_FALSE(platform::FindUnlistedPort("rfc2217://127.0.0.1", name, path));
}

TEST(PortCatalog, ExtraPortsFollowTheSystemPortsAndAreNumberedAfterThem) {
    std::vector<PortInfo> system;
    {
        PortsVariable variable(nullptr);
        system = ListPorts();
    }
    PortsVariable variable("/tmp/first:/tmp/second");
    std::vector<PortInfo> ports = ListPorts();
    ASSERT_EQ(ports.size(), system.size() + 2);
    for (std::size_t i = 0; i < ports.size(); ++i) {
        EXPECT_EQ(ports[i].number, static_cast<int>(i + 1));
    }
    std::vector<std::string> paths = Paths(ports);
    paths.resize(system.size());
    EXPECT_EQ(paths, Paths(system));
    EXPECT_EQ(ports[system.size()].devicePath, "/tmp/first");
    EXPECT_EQ(ports[system.size() + 1].devicePath, "/tmp/second");
}

TEST(PortCatalog, SystemPortsAreDeviceNodesInNaturalOrder) {
    PortsVariable variable(nullptr);
    std::vector<PortInfo> ports = ListPorts();
    EXPECT_TRUE(
        std::is_sorted(ports.begin(), ports.end(), [](const PortInfo& a, const PortInfo& b) {
            return PortPathLess(a.devicePath, b.devicePath);
        }));
    for (const PortInfo& port : ports) {
        EXPECT_EQ(port.devicePath.rfind("/dev/", 0), 0u) << port.devicePath;
        EXPECT_EQ("/" + port.name, port.devicePath.substr(port.devicePath.rfind('/')));
    }
}

TEST(PortCatalog, PortPathsCompareWithNumbersAsNumbers) {
    struct Case {
        const char* a;
        const char* b;
        bool less;
    };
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
    EXPECT_GE(poll(&pfd, 1, 0), 0);
    EXPECT_EQ(pfd.revents & POLLNVAL, 0);
    watch.Drain();  // consumes whatever happened to be pending
    pfd.revents = 0;
    ASSERT_GE(poll(&pfd, 1, 0), 0);
    EXPECT_EQ(pfd.revents & POLLIN, 0) << "Drain left events pending";
}
