// The running firmware's command interface, spoken to with raw bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "tests/sim/SimPeer.h"
#include "tests/support/SimFixture.h"

namespace {

using simtest::Peer;
using testsupport::SimulatedInstrument;

// Starts a simulated instrument, opens its device path with a Peer and compares the replies byte
// for byte, CR LF included. FirmwareOptions() supplies the identity that the expected replies
// repeat and the switch-over delay that the timing test measures. The FirmwareTest cases share the
// fixture's setup, while the FirmwareVersionTest ones build their own units because options and
// flash contents must be settled before Start(). What no reply shows, such as mode changes and
// received commands, is read from the unit's record.
sim::Options FirmwareOptions() {
    sim::Options options;
    options.identity.serialNumber = "SN4711";
    options.identity.version = "3.16.2";
    options.identity.build = 600;
    options.identity.calDate = "2026-01-02";
    options.switchOverMs = 300;
    return options;
}

// Members are destroyed in reverse order, so the peer goes before the unit it is connected to;
// keep unit declared first.
struct FirmwareTest : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(unit.Start()) << unit.Error();
        ASSERT_TRUE(peer.Open(unit.DevicePath()));
    }
    SimulatedInstrument unit{FirmwareOptions()};
    Peer peer;
};

TEST_F(FirmwareTest, AnswersEachQueryOfTheCommandInterfaceWithOneLine) {
    struct Case {
        const char* command;
        const char* reply;
    };
    // A leading empty line gets no reply and sets no error, and a semicolon joins two queries
    // whose answers still come on separate lines.
    const Case cases[] = {
        {"*IDN?\r\n", "Zanfer Instruments,6800,SN4711,3.16.2\r\n"},
        {"SN?\n", "SN4711\r\n"},
        {"MODEL?\n", "6800\r\n"},
        {"VER?\n", "3.16.2\r\n"},
        {"BUILD?\n", "B600\r\n"},
        {"CALDATE?\n", "2026-01-02\r\n"},
        {"\nERR?\n", "0\r\n"},
        {"\nFLASHTYPE?;ERR?\n", "1,0,0,0\r\n0\r\n"},
    };
    for (const auto& c : cases) {
        std::string expected = c.reply;
        // Exchange() needs the number of lines to wait for, taken here from the expected text: 2
        // for "FLASHTYPE?;ERR?", 1 for the others.
        int lines = static_cast<int>(std::count(expected.begin(), expected.end(), '\n'));
        EXPECT_EQ(peer.Exchange(c.command, lines), expected) << c.command;
    }
    // Catches surplus output after the last reply, which an exchange that stops at its line count
    // would leave unread.
    EXPECT_EQ(peer.ReadQuiet(100), "");
}

TEST_F(FirmwareTest, CommandsWithoutReplyAnswerNothingAndUnknownOnesSetTheError) {
    peer.Write("\r\nTERMINAL OFF\r\n");
    peer.Write("ERR?\r\n");
    EXPECT_EQ(peer.ReadLines(1), "0\r\n");
    peer.Write("??????\r\n");  // probes of a boot-loader check end up as one bad command
    peer.Write("idn?\r\n");    // commands are case-sensitive
    EXPECT_EQ(peer.ReadQuiet(100), "");
    // Two bad commands leave a single 101, and reading it clears it, so the second query gets 0.
    EXPECT_EQ(peer.Exchange("ERR?\r\n", 1), "101\r\n");
    EXPECT_EQ(peer.Exchange("ERR?\r\n", 1), "0\r\n");
    // The empty line sent before TERMINAL OFF does not count as a command.
    auto commands = unit.Record().CommandsIn("firmware");
    EXPECT_EQ(commands,
              (std::vector<std::string>{"TERMINAL OFF", "ERR?", "??????", "idn?", "ERR?", "ERR?"}));
}

TEST_F(FirmwareTest, SwitchOverHandsThePortToTheIspBootLoaderAfterTheDelay) {
    peer.Write("\r\nFLASHSHOWDISPLAY\r\n");
    peer.Write("\r\nFLASHSTARTUPDATE\r\n");
    ASSERT_TRUE(unit.WaitForMode(sim::Mode::SwitchingOver, 1000));
    peer.Write("?");  // during the switch-over nobody listens
    // The 50 ms of listening must stay well inside the 300 ms delay, or the boot loader could
    // already be there to answer.
    EXPECT_EQ(peer.ReadQuiet(50), "");
    ASSERT_TRUE(unit.WaitForMode(sim::Mode::IspBootLoader, 2000));
    EXPECT_EQ(peer.Exchange("?", 1), "Synchronized\r\n");

    auto record = unit.Record();
    const sim::Event* start = record.FindCommand("FLASHSTARTUPDATE");
    ASSERT_NE(start, nullptr);
    auto modes = record.OfType("mode");
    ASSERT_FALSE(modes.empty());
    EXPECT_EQ(modes.back().Text("to"), "isp");
    // Both times come from the unit's record, so the 1 ms tolerance need not cover delays in this
    // test's own waiting.
    EXPECT_NEAR(modes.back().timeMs - start->timeMs, 300.0, 1.0);
    // One "?" only: the one sent during the switch-over was dropped, not kept for the boot loader.
    EXPECT_EQ(record.CommandsIn("isp"), (std::vector<std::string>{"?"}));
}

TEST(FirmwareVersionTest, ReportsVersionAndBuildFromTheMarkerOfTheProgramInFlash) {
    sim::Options options = FirmwareOptions();
    // Deliberately different from the marker's 3.17.17 and 614, so the replies below can only come
    // from the flash contents.
    options.identity.version = "1.0";
    options.identity.build = 100;
    SimulatedInstrument unit(options);
    auto program = simtest::ProgramWithMarker(64 * 1024, "3.17.17", 614);
    // Pads the image to the full 500 KiB with 0xFF, the value of erased flash.
    program.resize(500 * 1024, 0xFF);
    {
        std::FILE* file = std::fopen(unit.FlashPath().c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(program.data(), 1, program.size(), file);
        // Closing flushes the buffered bytes, so the file is complete before Start().
        std::fclose(file);
    }
    ASSERT_TRUE(unit.Start()) << unit.Error();
    Peer peer;
    ASSERT_TRUE(peer.Open(unit.DevicePath()));
    EXPECT_EQ(peer.Exchange("VER?\n", 1), "3.17.17\r\n");
    EXPECT_EQ(peer.Exchange("BUILD?\n", 1), "B614\r\n");
}

// The factory program is as large as a real firmware build, 64 KiB, so that it spans
// several sectors (all of a small part's flash), and its marker is the only one.
TEST(FirmwareVersionTest, TheFactoryProgramFillsSeveralSectorsAndCarriesOneMarker) {
    struct Case {
        uint32_t partId;
        std::size_t flashBytes;
        std::size_t programBytes;
    };
    const Case cases[] = {
        {0x0402FF25, 500 * 1024, 64 * 1024},  // LPC2148: sectors 0 to 8
        {0x0004FF11, 32 * 1024, 32 * 1024},   // LPC2103: the whole flash
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.partId);
        sim::Options options = FirmwareOptions();
        options.partId = c.partId;
        SimulatedInstrument unit(options);
        ASSERT_TRUE(unit.Start()) << unit.Error();
        auto flash = unit.ReadFlash();
        // Fatal on mismatch, because programEnd would lie past the end of a shorter image.
        ASSERT_EQ(flash.size(), c.flashBytes);
        auto programEnd = flash.begin() + static_cast<long>(c.programBytes);
        // No program byte may look erased. For the 32 KiB part programEnd equals flash.end(), so
        // the check after this one covers an empty range and passes.
        EXPECT_EQ(std::count(flash.begin(), programEnd, 0xFF), 0);
        EXPECT_TRUE(std::all_of(programEnd, flash.end(), [](uint8_t b) { return b == 0xFF; }));
        std::string text(flash.begin(), flash.end());
        EXPECT_EQ(text.find("ZVER="), 0x40u);
        // Searching from 0x41, one past the first match, finds only a second marker.
        EXPECT_EQ(text.find("ZVER=", 0x41), std::string::npos);
        Peer peer;
        ASSERT_TRUE(peer.Open(unit.DevicePath()));
        EXPECT_EQ(peer.Exchange("VER?\n", 1), "3.16.2\r\n");
    }
}

TEST(FirmwareVersionTest, ABuildFaultOverridesTheMarker) {
    sim::Options options = FirmwareOptions();
    options.faults.reportBuild = 615;
    SimulatedInstrument unit(options);
    ASSERT_TRUE(unit.Start()) << unit.Error();
    Peer peer;
    ASSERT_TRUE(peer.Open(unit.DevicePath()));
    EXPECT_EQ(peer.Exchange("BUILD?\n", 1), "B615\r\n");
    // The fault replaces the build number alone; the version is still the configured one.
    EXPECT_EQ(peer.Exchange("VER?\n", 1), "3.16.2\r\n");
}

}  // namespace
