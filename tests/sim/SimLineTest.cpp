// The pseudo-terminal as the updater meets it: exclusive opens, closing and reopening
// while the instrument runs, the published link, and UART pacing.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "tests/sim/SimPeer.h"
#include "tests/support/SimFixture.h"

namespace {

using simtest::Peer;
using testsupport::SimulatedInstrument;

TEST(SimLineTest, UpdaterCanOpenCloseAndReopenThePortWhileTheUnitRuns) {
    SimulatedInstrument unit;
    ASSERT_TRUE(unit.Start()) << unit.Error();
    for (int round = 0; round < 3; ++round) {
        Peer peer;
        ASSERT_TRUE(peer.Open(unit.DevicePath())) << round;
        platform::SerialDevice second;
        EXPECT_FALSE(second.Open(unit.DevicePath()));  // held exclusively by the first
        EXPECT_EQ(second.LastError().fault, platform::SerialFault::Held);
        EXPECT_EQ(peer.Exchange("MODEL?\n", 1), "6800\r\n") << round;
        peer.Close();
    }
    EXPECT_TRUE(unit.Sim().Running());
    EXPECT_EQ(unit.Sim().CurrentMode(), sim::Mode::Firmware);
}

TEST(SimLineTest, LinkLeadsToTheDeviceAndGoesAwayAtStop) {
    SimulatedInstrument probe;  // only for its temporary folder
    sim::Options options;
    options.linkPath = probe.Folder() + "/ttyZANFER";
    SimulatedInstrument unit(options);
    ASSERT_TRUE(unit.Start()) << unit.Error();
    char target[256] = {};
    ASSERT_GT(::readlink(options.linkPath.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), unit.DevicePath());
    Peer peer;
    ASSERT_TRUE(peer.Open(options.linkPath));
    EXPECT_EQ(peer.Exchange("SN?\n", 1), "SN68001234\r\n");
    peer.Close();
    unit.Stop();
    struct stat info {};
    EXPECT_NE(::lstat(options.linkPath.c_str(), &info), 0);
}

TEST(SimLineTest, APortSetToAnotherRateSeesGarbage) {
    SimulatedInstrument unit;
    ASSERT_TRUE(unit.Start()) << unit.Error();
    Peer peer;
    ASSERT_TRUE(peer.Open(unit.DevicePath()));
    ASSERT_TRUE(peer.Device().Configure(9600));
    peer.Write("SN?\n");
    // The unit notes the rate when the bytes reach it; on a busy machine that can take
    // longer than the quiet wait below, and the port must not change rate before then.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (unit.Record().OfType("line").size() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(peer.ReadQuiet(100), "");  // the unit did not understand
    ASSERT_TRUE(peer.Device().Configure(38400));
    peer.Write("\r\n");  // ends the garbled line
    EXPECT_EQ(peer.Exchange("SN?\n", 1), "SN68001234\r\n");

    auto record = unit.Record();
    auto lines = record.OfType("line");
    ASSERT_EQ(lines.size(), 3u);  // 38400 at start, 9600, 38400 again
    EXPECT_EQ(lines[1].Number("baud"), 9600);
    EXPECT_EQ(lines[1].Number("mismatch"), 1);
    auto commands = record.OfType("command");
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_NE(commands[0].Text("text"), "SN?");
    EXPECT_EQ(commands[1].Text("text"), "SN?");
    EXPECT_EQ(commands[1].Number("baud"), 38400);
}

TEST(SimLineTest, TwoUnitsRunSideBySide) {
    sim::Options a, b;
    a.identity.serialNumber = "A1";
    b.identity.serialNumber = "B2";
    SimulatedInstrument first(a), second(b);
    ASSERT_TRUE(first.Start() && second.Start());
    EXPECT_NE(first.DevicePath(), second.DevicePath());
    Peer pa, pb;
    ASSERT_TRUE(pa.Open(first.DevicePath()) && pb.Open(second.DevicePath()));
    EXPECT_EQ(pb.Exchange("SN?\n", 1), "B2\r\n");
    EXPECT_EQ(pa.Exchange("SN?\n", 1), "A1\r\n");
}

TEST(SimLineTest, PacingAt38400BaudDeliversAbout3840BytesPerSecond) {
    sim::Options options;
    options.baud = 38400;
    SimulatedInstrument unit(options);
    ASSERT_TRUE(unit.Start()) << unit.Error();
    Peer peer;
    ASSERT_TRUE(peer.Open(unit.DevicePath()));
    constexpr int kQueries = 100;
    std::string burst;
    for (int i = 0; i < kQueries; ++i) {
        burst += "*IDN?\r\n";
    }
    const std::string reply = "Zanfer Instruments,6800,SN68001234,3.16.2\r\n";
    const std::size_t total = reply.size() * kQueries;
    peer.Write(burst);

    std::string got;
    std::chrono::steady_clock::time_point first, last;
    while (got.size() < total) {
        char buffer[256];
        long n = peer.Device().Read(buffer, sizeof buffer, 3000);
        ASSERT_GT(n, 0) << "stalled after " << got.size() << " bytes";
        last = std::chrono::steady_clock::now();
        if (got.empty()) {
            first = last;
        }
        got.append(buffer, static_cast<std::size_t>(n));
    }
    double seconds = std::chrono::duration<double>(last - first).count();
    double rate = static_cast<double>(total - 1) / seconds;
    // Never faster than the line; a loaded machine may make it somewhat slower.
    EXPECT_LT(rate, 3840 * 1.03);
    EXPECT_GT(rate, 3840 * 0.8);

    // The received commands are spaced by their seven characters on the line.
    auto commands = unit.Record().OfType("command");
    ASSERT_EQ(commands.size(), static_cast<std::size_t>(kQueries));
    double spacing = (commands.back().timeMs - commands.front().timeMs) / (kQueries - 1);
    EXPECT_NEAR(spacing, 7 * 10000.0 / 38400, 0.01);
}

}  // namespace
