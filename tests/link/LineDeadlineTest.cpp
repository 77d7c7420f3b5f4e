// The line reading's time-out is a deadline: whatever the far end does (stops in the
// middle of a line, trickles a byte every few milliseconds, floods without ever ending
// the line), ReadLine returns once its time is up, and a wait ends as soon as the bytes
// it waits for arrive. Both transports, on a real pseudo-terminal and a real loopback
// connection.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "link/SerialNET.h"
#include "link/SerialRS232.h"
#include "tests/link/LinkTestSupport.h"
#include "tests/support/PtyPair.h"

using linktest::ElapsedMs;
using linktest::TcpListener;
using linktest::WaitFor;
using testsupport::PtyPair;

namespace {

constexpr int kLineTimeoutMs = 300;
// What a loaded machine (or a sanitizer) may add to a wait that ended on time; a wait
// that kept going (a flood, a trickle) or waited out the whole time-out would not end.
constexpr long kSlackMs = 2000;

// One transport, open, with the far end that feeds it.
struct Link {
    virtual ~Link() = default;
    virtual CSerialBase& Port() = 0;
    // Sends from the far end; false once the far end can send no more.
    virtual bool Send(const std::string& bytes) = 0;
    // Lets a far end blocked in Send go on (the line's buffers full).
    virtual void Unblock() = 0;
};

struct SerialLink : Link {
    SerialLink() { EXPECT_TRUE(port.OpenDevice(pty.SlavePath(), 38400)); }
    CSerialBase& Port() override { return port; }
    bool Send(const std::string& bytes) override { return pty.Send(bytes); }
    void Unblock() override { port.Purge(); }

    PtyPair pty;
    CSerialRS232 port;
};

struct NetLink : Link {
    NetLink() {
        EXPECT_TRUE(net.OpenNet("127.0.0.1", listener.Port()));
        EXPECT_TRUE(listener.Accept(2000));
        // The connection is up once a byte has gone through.
        EXPECT_EQ(net.Write("!", 1), 1);
        EXPECT_EQ(listener.Receive(200), "!");
    }
    CSerialBase& Port() override { return net; }
    bool Send(const std::string& bytes) override { return listener.Send(bytes); }
    void Unblock() override { net.Purge(); }

    TcpListener listener;
    CSerialNET net;
};

std::unique_ptr<Link> MakeLink(bool serial) {
    if (serial) {
        return std::make_unique<SerialLink>();
    }
    return std::make_unique<NetLink>();
}

// The far end's behaviour while the line is read, on a thread of its own until stopped.
using FarEnd = std::function<void(Link& link, const std::atomic<bool>& stop)>;

void StopsMidLine(Link& link, const std::atomic<bool>& /*stop*/) {
    link.Send("3.1");
}

void TricklesAByteEveryFewMs(Link& link, const std::atomic<bool>& stop) {
    while (!stop && link.Send("7")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
}

void FloodsWithoutALineEnd(Link& link, const std::atomic<bool>& stop) {
    const std::string chunk(512, 'F');
    while (!stop && link.Send(chunk)) {
    }
}

struct Case {
    const char* name;
    FarEnd farEnd;
    const char* begins;  // how the line begins
    size_t atLeast;      // bytes the line must hold: what came before the time was up
};

TEST(LineDeadline, EveryFarEndGetsTheLineBackOnTime) {
    const Case cases[] = {
        {"stops mid-line", StopsMidLine, "3.1", 3},
        {"trickles", TricklesAByteEveryFewMs, "777", 10},
        {"floods", FloodsWithoutALineEnd, "FFF", 512},
    };
    for (bool serial : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(serial ? "serial, " : "network, ") + c.name);
            std::unique_ptr<Link> link = MakeLink(serial);
            std::atomic<bool> stop{false};
            std::atomic<bool> done{false};
            std::thread farEnd([&] {
                c.farEnd(*link, stop);
                done = true;
            });
            const auto start = std::chrono::steady_clock::now();
            std::string line = link->Port().ReadLine(kLineTimeoutMs);
            const long elapsed = ElapsedMs(start);
            stop = true;
            EXPECT_TRUE(WaitFor(
                [&] {
                    link->Unblock();
                    return done.load();
                },
                5000));
            farEnd.join();
            EXPECT_GE(elapsed, kLineTimeoutMs);
            EXPECT_LT(elapsed, kLineTimeoutMs + kSlackMs);
            EXPECT_GE(line.size(), c.atLeast);
            EXPECT_EQ(line.substr(0, 3), c.begins);
        }
    }
}

// A line that ends long before the time-out is back as soon as its end arrives.
TEST(LineDeadline, ALineIsBackAsSoonAsItsEndArrives) {
    for (bool serial : {true, false}) {
        SCOPED_TRACE(serial ? "serial" : "network");
        std::unique_ptr<Link> link = MakeLink(serial);
        std::thread farEnd([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            link->Send("6800\r");
        });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(link->Port().ReadLine(20000), "6800");
        EXPECT_LT(ElapsedMs(start), 100 + kSlackMs);
        farEnd.join();
    }
}

long VoluntarySwitches() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

// Waiting for a reply that does not come is one wait on the device, not a sleep and a
// look every millisecond: the thread gives up the processor a handful of times in the
// whole time-out, not hundreds.
TEST(LineDeadline, ASilentFarEndIsWaitedForWithoutPolling) {
    for (bool serial : {true, false}) {
        SCOPED_TRACE(serial ? "serial" : "network");
        std::unique_ptr<Link> link = MakeLink(serial);
        const long before = VoluntarySwitches();
        EXPECT_EQ(link->Port().ReadLine(kLineTimeoutMs), "");
        EXPECT_LT(VoluntarySwitches() - before, 20);
    }
}

}  // namespace
