// Each fault the simulator can show, seen from the far end of the line.

#include <gtest/gtest.h>

#include "tests/sim/SimPeer.h"
#include "tests/support/SimFixture.h"

namespace {

using simtest::kRamBuffer;
using simtest::Peer;
using testsupport::SimulatedInstrument;

struct Started {
    explicit Started(sim::Options options) : unit(options) {
        ok = unit.Start() && peer.Open(unit.DevicePath());
    }
    SimulatedInstrument unit;
    Peer peer;
    bool ok = false;
};

sim::Options IspUnit() {
    sim::Options options;
    options.blankFlash = true;
    return options;
}

std::vector<sim::Event> Faults(const SimulatedInstrument& unit) {
    return unit.Record().OfType("fault");
}

TEST(SimFaultTest, SilentUnitAnswersNothingInAnyMode) {
    sim::Options options;
    options.faults.silent = true;
    Started firmware(options);
    ASSERT_TRUE(firmware.ok);
    firmware.peer.Write("*IDN?\r\n");
    EXPECT_EQ(firmware.peer.ReadQuiet(100), "");
    options.blankFlash = true;
    Started isp(options);
    ASSERT_TRUE(isp.ok);
    isp.peer.Write("?");
    EXPECT_EQ(isp.peer.ReadQuiet(100), "");
    EXPECT_EQ(isp.unit.Record().CommandsIn("isp"), (std::vector<std::string>{"?"}));
}

TEST(SimFaultTest, CorruptedEchoOfTheChosenDataLine) {
    sim::Options options = IspUnit();
    options.faults.corruptEchoOfDataLine = 2;
    Started s(options);
    ASSERT_TRUE(s.ok && s.peer.SyncIsp());
    auto data = simtest::Pattern(180, 9);
    ASSERT_EQ(s.peer.Command("W " + std::to_string(kRamBuffer) + " 180"), "0");
    std::string first = simtest::UuLine(&data[0], 45);
    std::string second = simtest::UuLine(&data[45], 45);
    EXPECT_EQ(s.peer.Exchange(first, 1), first);
    std::string echo = s.peer.Exchange(second, 1);
    ASSERT_EQ(echo.size(), second.size());
    EXPECT_NE(echo, second);
    EXPECT_EQ(echo.substr(2), second.substr(2));  // only the first data character differs
    auto faults = Faults(s.unit);
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].Text("fault"), "corrupt-echo");
    EXPECT_EQ(faults[0].Number("line"), 2);
}

TEST(SimFaultTest, RefusedCommandOnceOrAlways) {
    for (bool always : {false, true}) {
        sim::Options options = IspUnit();
        options.faults.refuse = {'P', 11, always};
        Started s(options);
        ASSERT_TRUE(s.ok && s.peer.SyncIsp());
        EXPECT_EQ(s.peer.Command("P 1 1"), "11");
        EXPECT_EQ(s.peer.Command("P 1 1"), always ? "11" : "0");
        EXPECT_EQ(s.peer.Command("U 23130"), "0");  // other commands are not touched
        EXPECT_EQ(Faults(s.unit).size(), always ? 2u : 1u);
    }
}

TEST(SimFaultTest, ResendOnTheChosenChecksumBlock) {
    sim::Options options = IspUnit();
    options.faults.resendOnChecksumBlock = 2;
    Started s(options);
    ASSERT_TRUE(s.ok && s.peer.SyncIsp());
    EXPECT_FALSE(s.peer.WriteRam(simtest::Pattern(4140, 1)));
    auto checksums = s.unit.Record().OfType("checksum");
    ASSERT_EQ(checksums.size(), 2u);
    EXPECT_EQ(checksums[0].Text("reply"), "OK");
    EXPECT_EQ(checksums[1].Text("reply"), "RESEND");
    ASSERT_EQ(Faults(s.unit).size(), 1u);
    EXPECT_EQ(Faults(s.unit)[0].Number("block"), 2);
}

TEST(SimFaultTest, StrayByteAfterTheGivenCount) {
    sim::Options options;
    options.identity.serialNumber = "SN4711";
    options.faults.strayByteAfterBytesSent = 5;
    Started s(options);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.peer.Exchange("SN?\n", 1), std::string("SN471\xFF"
                                                       "1\r\n"));
    EXPECT_EQ(s.peer.Exchange("SN?\n", 1), "SN4711\r\n");  // only once
}

TEST(SimFaultTest, PowerLossStopsAnsweringUntilAPowerCycle) {
    sim::Options options;
    options.faults.powerLossAfterBytesReceived = 8;
    Started s(options);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.peer.Exchange("SN?\n", 1), "SN68001234\r\n");
    s.peer.Write("SN?\n");  // bytes 5 to 8: the power goes with the last one
    EXPECT_EQ(s.peer.ReadQuiet(100), "");
    EXPECT_EQ(s.unit.Sim().CurrentMode(), sim::Mode::Off);
    s.peer.Write("SN?\n");
    EXPECT_EQ(s.peer.ReadQuiet(100), "");
    s.unit.PowerCycle();
    ASSERT_TRUE(s.unit.WaitForMode(sim::Mode::Firmware, 1000));
    EXPECT_EQ(s.peer.Exchange("SN?\n", 1), "SN68001234\r\n");
}

TEST(SimFaultTest, PulledCableLeavesTheOpenPortGone) {
    sim::Options options;
    options.faults.hangUpAfterBytesReceived = 4;
    Started s(options);
    ASSERT_TRUE(s.ok);
    std::string path = s.unit.DevicePath();
    s.peer.Write("SN?\n");
    char buffer[64];
    long n = 0;
    for (int i = 0; i < 50 && n >= 0; ++i) {
        n = s.peer.Device().Read(buffer, sizeof buffer, 20);
    }
    EXPECT_EQ(n, -1);
    EXPECT_TRUE(s.peer.Device().Gone());
    s.peer.Close();
    platform::SerialDevice again;
    EXPECT_FALSE(again.Open(path));
    ASSERT_EQ(Faults(s.unit).size(), 1u);
    EXPECT_EQ(Faults(s.unit)[0].Text("fault"), "cable-pulled");
}

}  // namespace
