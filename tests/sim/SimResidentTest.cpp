// The instrument's own boot loader between the switch-over and the ISP boot loader.

#include <gtest/gtest.h>

#include <thread>

#include "tests/sim/SimPeer.h"
#include "tests/support/SimFixture.h"

namespace {

using simtest::Peer;
using testsupport::SimulatedInstrument;

// 750000 watchdog ticks are one second of the 12 MHz clock divided by 16.
constexpr const char* kOneSecond = "T 750000\r\n";

// Brings a unit into its resident boot loader before each test. A fatal failure in SetUp keeps the
// test body from running, so the bodies can rely on that mode.
struct ResidentTest : ::testing::Test {
    void SetUp() override {
        sim::Options options;
        options.residentBootLoader = true;
        options.switchOverMs = 50;
        // One second of watchdog count becomes 200 ms of real time, the figure the waits and
        // checks below are built on.
        options.watchdogScale = 0.2;
        unit = std::make_unique<SimulatedInstrument>(options);
        ASSERT_TRUE(unit->Start()) << unit->Error();
        ASSERT_TRUE(peer.Open(unit->DevicePath()));
        // These two writes expect no reply to be read; the mode change is what shows that they
        // worked.
        peer.Write("\r\nFLASHSHOWDISPLAY\r\n");
        peer.Write("\r\nFLASHSTARTUPDATE\r\n");
        ASSERT_TRUE(unit->WaitForMode(sim::Mode::ResidentBootLoader, 2000));
    }
    // Members are destroyed in reverse order, so the peer goes before the unit whose device it has
    // open.
    std::unique_ptr<SimulatedInstrument> unit;
    Peer peer;
};

TEST_F(ResidentTest, AnswersTheProbeTakesTheWatchdogAndHandsOverToIsp) {
    EXPECT_EQ(peer.Exchange("?", 1), "Bootloader\r\n");
    EXPECT_EQ(peer.Exchange("G 10356\r\n", 1), "ERR\r\n");  // no watchdog count yet
    // A missing count and one with a trailing letter are both refused and leave the watchdog
    // unset.
    EXPECT_EQ(peer.Exchange("T\r\n", 1), "ERR\r\n");
    EXPECT_EQ(peer.Exchange("T 12x\r\n", 1), "ERR\r\n");
    EXPECT_EQ(peer.Exchange(kOneSecond, 1), "OK\r\n");
    // With the count accepted, only the address differs from the command that works, so this
    // refusal is about the address.
    EXPECT_EQ(peer.Exchange("G 10357\r\n", 1), "ERR\r\n");
    // Written without waiting for a line: the handover sends none, and Exchange would sit out its
    // whole timeout.
    peer.Write("G 10356\r\n");
    ASSERT_TRUE(unit->WaitForMode(sim::Mode::IspBootLoader, 1000));
    EXPECT_EQ(peer.ReadQuiet(50), "");  // the handover itself answers nothing
    EXPECT_TRUE(peer.SyncIsp());
    auto commands = unit->Record().CommandsIn("resident-boot-loader");
    // The list holds refused commands as well, in order of arrival. The "?" of SyncIsp is absent
    // because it went to the ISP boot loader.
    EXPECT_EQ(commands, (std::vector<std::string>{"?", "G 10356", "T", "T 12x", "T 750000",
                                                  "G 10357", "G 10356"}));
}

TEST_F(ResidentTest, WatchdogRestartsTheFirmwareWhenNoGoComes) {
    EXPECT_EQ(peer.Exchange("?", 1), "Bootloader\r\n");
    EXPECT_EQ(peer.Exchange(kOneSecond, 1), "OK\r\n");
    peer.Write("G 10356\r\n");
    ASSERT_TRUE(unit->WaitForMode(sim::Mode::IspBootLoader, 1000));
    ASSERT_TRUE(peer.SyncIsp());
    // One second scaled by 0.2: the unit restarts into its (valid) firmware.
    ASSERT_TRUE(unit->WaitForMode(sim::Mode::Firmware, 3000));
    EXPECT_EQ(peer.Exchange("MODEL?\n", 1), "6800\r\n");
    auto record = unit->Record();
    ASSERT_EQ(record.OfType("watchdog").size(), 1u);
    const sim::Event* handover = record.FindCommand("G 10356");
    ASSERT_NE(handover, nullptr);
    // 750000 ticks are 1000 ms, and 1000 times 0.2 is 200.
    EXPECT_EQ(handover->Number("watchdog_ms"), 200);
    // The time runs from the handover command, not from the earlier T command that set the count.
    EXPECT_NEAR(record.OfType("watchdog")[0].timeMs - handover->timeMs, 200.0, 1.0);
}

TEST_F(ResidentTest, AGoIntoTheNewProgramStopsTheWatchdog) {
    EXPECT_EQ(peer.Exchange(kOneSecond, 1), "OK\r\n");
    peer.Write("G 10356\r\n");
    ASSERT_TRUE(unit->WaitForMode(sim::Mode::IspBootLoader, 1000));
    ASSERT_TRUE(peer.SyncIsp());
    // The unlock has to come before the go command, which the ISP boot loader refuses while
    // locked.
    ASSERT_EQ(peer.Command("U 23130"), "0");
    ASSERT_EQ(peer.Command("G 0 A"), "0");
    ASSERT_TRUE(unit->WaitForMode(sim::Mode::Firmware, 1000));
    // 300 ms is longer than the scaled 200 ms, so a watchdog still running would have fired by the
    // time the record is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(unit->Record().OfType("watchdog").empty());
}

// The fault: the handover starts the resident boot loader again instead of the ISP boot
// loader, with the watchdog running, which restarts the unit once nobody re-arms it.
TEST(ResidentFault, NeverHandsOverAndTheWatchdogRestartsTheUnit) {
    sim::Options options;
    options.residentBootLoader = true;
    options.faults.residentNeverHandsOver = true;
    options.switchOverMs = 50;
    options.watchdogScale = 0.2;
    SimulatedInstrument unit(options);
    ASSERT_TRUE(unit.Start()) << unit.Error();
    Peer peer;
    ASSERT_TRUE(peer.Open(unit.DevicePath()));
    peer.Write("\r\nFLASHSTARTUPDATE\r\n");
    ASSERT_TRUE(unit.WaitForMode(sim::Mode::ResidentBootLoader, 2000));
    // Each round sets the watchdog anew, which has to happen within the 200 ms left by the
    // handover before it; otherwise the unit would restart in mid-loop.
    for (int handover = 0; handover < 2; ++handover) {
        EXPECT_EQ(peer.Exchange("?", 1), "Bootloader\r\n");
        EXPECT_EQ(peer.Exchange(kOneSecond, 1), "OK\r\n");
        peer.Write("G 10356\r\n");
        // The awaited number of events grows with the round, so the first round's fault cannot
        // satisfy the second wait.
        ASSERT_TRUE(unit.WaitForEvent("fault", 1000, static_cast<std::size_t>(handover) + 1));
    }
    // The probe is answered once more, but no new count follows, so the watchdog now runs out.
    EXPECT_EQ(peer.Exchange("?", 1), "Bootloader\r\n");
    ASSERT_TRUE(unit.WaitForMode(sim::Mode::Firmware, 3000));
    auto record = unit.Record();
    EXPECT_EQ(record.OfType("fault").size(), 2u);
    EXPECT_EQ(record.OfType("watchdog").size(), 1u);
    EXPECT_TRUE(record.CommandsIn("isp").empty());
}

}  // namespace
