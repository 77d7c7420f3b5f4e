// The USB-serial bridge between the unit's UART and the host: the unit's bytes reach
// the pseudo-terminal in packets of 62 bytes, or when the latency timer of a partial
// packet runs out. Only lower bounds on the waits it imposes are checked here.

#include <gtest/gtest.h>

#include <chrono>

#include "tests/sim/SimPeer.h"
#include "tests/support/SimFixture.h"

namespace {

using simtest::Peer;
using testsupport::SimulatedInstrument;
using Clock = std::chrono::steady_clock;

constexpr int kReadTimeoutMs = 5000;
const std::string kIdentity = "Zanfer Instruments,6800,SN68001234,3.16.2\r\n";  // 44 bytes

// What came back, with the time (ms after `start`) at which each byte was read.
struct Arrival {
    std::string bytes;
    std::vector<double> atMs;
};

Arrival ReadTimed(Peer& peer, std::size_t count, Clock::time_point start) {
    Arrival got;
    auto deadline = Clock::now() + std::chrono::milliseconds(kReadTimeoutMs);
    while (got.bytes.size() < count && Clock::now() < deadline) {
        char buffer[256];
        long n = peer.Device().Read(buffer, sizeof buffer, 100);
        if (n < 0) {
            break;
        }
        double at = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        got.bytes.append(buffer, static_cast<std::size_t>(n));
        got.atMs.resize(got.bytes.size(), at);
    }
    return got;
}

struct Bridged {
    Bridged(int latencyMs, int baud = 0) : unit(Options(latencyMs, baud)) {
        ok = unit.Start() && peer.Open(unit.DevicePath());
    }
    static sim::Options Options(int latencyMs, int baud) {
        sim::Options options;
        options.usbLatencyMs = latencyMs;
        options.baud = baud;
        return options;
    }
    // Sends the command and reads `count` bytes of reply with their arrival times.
    Arrival Ask(const std::string& command, std::size_t count) {
        auto start = Clock::now();
        peer.Write(command);
        return ReadTimed(peer, count, start);
    }
    SimulatedInstrument unit;
    Peer peer;
    bool ok = false;
};

TEST(SimBridgeTest, AShortReplyWaitsInTheBridgeForTheLatencyAndComesInOnePiece) {
    constexpr int kLatencyMs = 200;
    Bridged b(kLatencyMs);
    ASSERT_TRUE(b.ok);
    for (int round = 0; round < 2; ++round) {  // the timer starts again for each packet
        Arrival got = b.Ask("SN?\n", 12);
        ASSERT_EQ(got.bytes, "SN68001234\r\n");
        // The reply left the UART after the command was written; the bridge held it.
        EXPECT_GE(got.atMs.front(), kLatencyMs) << round;
        EXPECT_EQ(got.atMs.back(), got.atMs.front()) << "one packet, one delivery";
    }
    auto start = b.unit.Record().OfType("start");
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(start[0].Number("usb_latency_ms"), kLatencyMs);
}

TEST(SimBridgeTest, ABurstLongerThanAPacketSendsItsFirst62BytesAtOnce) {
    constexpr int kLatencyMs = 1000;
    Bridged b(kLatencyMs);
    ASSERT_TRUE(b.ok);
    Arrival got = b.Ask("*IDN?\r\n*IDN?\r\n", 2 * kIdentity.size());
    ASSERT_EQ(got.bytes, kIdentity + kIdentity);
    // The full packet did not wait for the timer (the margin is the whole latency)...
    EXPECT_LT(got.atMs[61], kLatencyMs);
    EXPECT_EQ(got.atMs[61], got.atMs[0]);
    // ...and the remaining 26 bytes, a partial packet, waited the latency. (Measured from
    // the question, not from the first packet's arrival: the host may take the first
    // packet a little late on a busy machine, which says nothing about the bridge.)
    EXPECT_GE(got.atMs[62], kLatencyMs - 1);
    EXPECT_EQ(got.atMs.back(), got.atMs[62]);
}

// At 1200 baud a character takes 8.3 ms on the line. The command's seven characters
// reach the unit over 58 ms; the first reply byte leaves the UART a character later,
// and only then the bridge's timer starts. The whole reply has left by the time it runs
// out, so it comes in one piece.
TEST(SimBridgeTest, TheBridgeTimerStartsWhenTheFirstByteLeavesThePacedUart) {
    constexpr int kLatencyMs = 100;
    constexpr double kCharMs = 10 * 1000.0 / 1200;
    Bridged b(kLatencyMs, 1200);
    ASSERT_TRUE(b.ok);
    Arrival got = b.Ask("MODEL?\n", 6);
    ASSERT_EQ(got.bytes, "6800\r\n");
    EXPECT_GE(got.atMs.front(), 7 * kCharMs + kCharMs + kLatencyMs - 1);
    EXPECT_EQ(got.atMs.back(), got.atMs.front());
}

TEST(SimBridgeTest, APowerLossLosesThePacketTheBridgeWasGathering) {
    sim::Options options = Bridged::Options(500, 0);
    options.faults.powerLossAfterBytesReceived = 5;
    SimulatedInstrument unit(options);
    ASSERT_TRUE(unit.Start()) << unit.Error();
    Peer peer;
    ASSERT_TRUE(peer.Open(unit.DevicePath()));
    peer.Write("SN?\n");
    // The reply enters the bridge in the same step that records the command.
    ASSERT_TRUE(unit.WaitForEvent("command", 2000));
    peer.Write("X");  // the fifth byte: the power goes
    ASSERT_TRUE(unit.WaitForMode(sim::Mode::Off, 2000));
    EXPECT_EQ(peer.ReadQuiet(1000), "");
}

TEST(SimBridgeTest, WithoutLatencyEachPacedByteComesAsItLeavesTheUart) {
    // At 300 baud a character takes 33 ms: a reader that a busy host wakes late still
    // sees the reply spread over most of its 167 ms on the line.
    constexpr double kCharMs = 10 * 1000.0 / 300;
    Bridged b(0, 300);
    ASSERT_TRUE(b.ok);
    Arrival got = b.Ask("MODEL?\n", 6);
    ASSERT_EQ(got.bytes, "6800\r\n");
    // Six characters arrive one after the other, not as one packet.
    EXPECT_GE(got.atMs.back() - got.atMs.front(), 2 * kCharMs);
    auto start = b.unit.Record().OfType("start");
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(start[0].Number("usb_latency_ms"), 0);
}

}  // namespace
