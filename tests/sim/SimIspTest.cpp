// The LPC2000 ISP boot loader, driven command by command as a careful programmer would.

#include <gtest/gtest.h>

#include "tests/sim/SimPeer.h"
#include "tests/support/SimFixture.h"

namespace {

using simtest::kRamBuffer;
using simtest::Peer;
using testsupport::SimulatedInstrument;

constexpr uint32_t kSector1 = 4096;  // LPC2148: eight 4 KiB sectors, then 32 KiB ones
const std::string kRam = std::to_string(kRamBuffer);

sim::Options BlankUnit() {
    sim::Options options;
    options.blankFlash = true;
    options.switchOverMs = 50;  // from a program started here back into ISP
    return options;
}

struct IspTest : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(unit.Start()) << unit.Error();
        ASSERT_EQ(unit.Sim().CurrentMode(), sim::Mode::IspBootLoader);
        ASSERT_TRUE(peer.Open(unit.DevicePath()));
    }
    void Synchronise() { ASSERT_TRUE(peer.SyncIsp()); }
    void Unlock() { ASSERT_EQ(peer.Command("U 23130"), "0"); }

    SimulatedInstrument unit{BlankUnit()};
    Peer peer;
};

TEST_F(IspTest, SynchronisesEchoesAndIdentifiesThePart) {
    peer.Write("x");  // autobaud sees nothing but "?"
    EXPECT_EQ(peer.ReadQuiet(50), "");
    EXPECT_EQ(peer.Exchange("?", 1), "Synchronized\r\n");
    EXPECT_EQ(peer.Exchange("Synchronized\r\n", 2), "Synchronized\r\nOK\r\n");
    EXPECT_EQ(peer.Exchange("12000\r\n", 2), "12000\r\nOK\r\n");
    EXPECT_EQ(peer.Command("J", 1), "0");
    EXPECT_EQ(peer.Extra(), "67305253\r\n");  // 0x0402FF25
    EXPECT_EQ(peer.Command("K", 2), "0");
    EXPECT_EQ(peer.Extra(), "12\r\n2\r\n");
}

TEST_F(IspTest, AWrongConfirmationSendsTheLoaderBackToAutobaud) {
    for (const char* wrong : {"Synchronised\r\n", "Synchronized \r\n", "\r\n"}) {
        SCOPED_TRACE(wrong);
        // Each "?" is answered, not echoed: the failure before it restarted the autobaud.
        EXPECT_EQ(peer.Exchange("?", 1), "Synchronized\r\n");
        EXPECT_EQ(peer.Exchange(wrong, 1), wrong);
        EXPECT_EQ(peer.ReadQuiet(50), "");  // no "OK"
    }
    EXPECT_TRUE(peer.SyncIsp());
}

// After "Synchronized" the chip reads a line with echo on: a second "?" (a host whose
// first answer came late) is no new autobaud but the start of that line, and the
// confirmation behind it fails.
TEST_F(IspTest, ASecondProbeIsEchoedAndSpoilsTheConfirmation) {
    EXPECT_EQ(peer.Exchange("?", 1), "Synchronized\r\n");
    peer.Write("?");
    EXPECT_EQ(peer.ReadQuiet(100), "?");
    EXPECT_EQ(peer.Exchange("Synchronized\r\n", 1), "Synchronized\r\n");
    EXPECT_EQ(peer.ReadQuiet(50), "");  // no "OK": the line was "?Synchronized"
    EXPECT_TRUE(peer.SyncIsp());
    EXPECT_EQ(unit.Record().CommandsIn("isp"),
              (std::vector<std::string>{"?", "?Synchronized", "?", "Synchronized", "12000"}));
}

TEST_F(IspTest, RefusesCommandsWithTheChipsStatusCodes) {
    Synchronise();
    struct Case {
        const char* command;
        const char* status;
    };
    // Before the unlock: erase, copy and go are locked; everything else is checked.
    const Case locked[] = {
        {"E 1 1", "15"}, {"C 4096 1073742336 512", "15"},
        {"G 0 A", "15"}, {"U 23131", "16"},
        {"U", "12"},     {"Z 1", "1"},
        {"", ""},
    };
    for (const auto& c : locked) {
        if (*c.command != '\0') {
            EXPECT_EQ(peer.Command(c.command), c.status) << c.command;
        }
    }
    Unlock();
    const Case cases[] = {
        {"P 2 1", "7"},     // end below start
        {"P 0 27", "7"},    // the part has sectors 0 to 26
        {"P 1", "12"},      // too few parameters
        {"P 1 1 1", "12"},  // too many
        {"P 1  1", "12"},   // not the command's syntax
        {"P 1 x", "12"},
        {"E 1 1", "9"},                    // not prepared
        {"W 1073742337 180", "13"},        // RAM address off a word boundary
        {"W 1073742336 181", "6"},         // count not a multiple of 4
        {"W 1073741824 180", "14"},        // the boot loader's own RAM
        {"W 1073782784 4", "14"},          // past the 40 KiB of RAM
        {"W 4096 180", "14"},              // flash is not written with W
        {"C 4100 1073742336 512", "3"},    // flash address off 256 bytes
        {"C 4096 1073742338 512", "2"},    // RAM address off a word
        {"C 4096 1073742336 500", "6"},    // not a copy size
        {"C 4096 1073742336 8192", "6"},   // 8 KiB copies are for older parts
        {"C 512000 1073742336 512", "5"},  // beyond the user flash
        {"C 4096 1073782272 1024", "4"},   // source runs past the RAM
        {"C 4096 1073742336 512", "9"},    // sector 1 not prepared
        {"M 4096 1073742338 4", "13"},
        {"M 4096 1073742336 6", "6"},
        {"M 4096 2000000000 4", "14"},
        {"G 2 A", "13"},
        {"G 0 X", "12"},
        {"G 600000 A", "14"},
        {"A 2", "12"},
        {"B 12345 1", "17"},
        {"B 38400 3", "18"},
        {"R 4098 4", "13"},        // off a word boundary
        {"R 4096 6", "6"},         // count not a multiple of 4
        {"R 4096 0", "6"},         // nothing to read
        {"R 511996 8", "14"},      // runs past the user flash
        {"R 1073782780 8", "14"},  // runs past the RAM
        {"R 4096", "12"},
        {"I 0 30", "7"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(peer.Command(c.command), c.status) << c.command;
    }
    // Every refusal is in the record with its status.
    auto commands = unit.Record().OfType("command");
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back().Text("text"), "I 0 30");
    EXPECT_EQ(commands.back().Number("status"), 7);
}

TEST_F(IspTest, PreparationIsUsedUpByEachEraseAndCopy) {
    Synchronise();
    Unlock();
    EXPECT_EQ(peer.Command("P 1 2"), "0");
    EXPECT_EQ(peer.Command("E 1 1"), "0");
    EXPECT_EQ(peer.Command("E 2 2"), "9");  // the erase protected every sector again
    ASSERT_TRUE(peer.WriteRam(simtest::Pattern(512, 1)));
    EXPECT_EQ(peer.PrepareAndCopy(1, 1, kSector1, 512), "0");
    EXPECT_EQ(peer.Command("C 4608 " + kRam + " 512"), "9");
    // A copy reaching into a sector that was not prepared is refused as a whole.
    EXPECT_EQ(peer.Command("P 1 1"), "0");
    EXPECT_EQ(peer.Command("C 7168 " + kRam + " 4096"), "9");

    auto record = unit.Record();
    auto prepared = record.OfType("prepared");
    ASSERT_EQ(prepared.size(), 3u);
    EXPECT_EQ(prepared[0].Number("first"), 1);
    EXPECT_EQ(prepared[0].Number("last"), 2);
    auto erased = record.OfType("erased");
    ASSERT_EQ(erased.size(), 1u);
    EXPECT_EQ(erased[0].Number("first"), 1);
    auto copied = record.OfType("copied");
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_EQ(copied[0].Number("flash"), kSector1);
    EXPECT_EQ(copied[0].Number("count"), 512);
}

TEST_F(IspTest, FlashOnlyClearsBitsUntilErased) {
    Synchronise();
    Unlock();
    std::vector<uint8_t> first(256, 0xF0), second(256, 0x3C);
    ASSERT_TRUE(peer.WriteRam(first));
    ASSERT_EQ(peer.PrepareAndCopy(1, 1, kSector1, 256), "0");
    ASSERT_TRUE(peer.WriteRam(second));
    ASSERT_EQ(peer.PrepareAndCopy(1, 1, kSector1, 256), "0");
    auto flash = unit.ReadFlash();
    ASSERT_EQ(flash.size(), 500u * 1024);
    EXPECT_EQ(flash[kSector1], 0x30);
    EXPECT_EQ(flash[kSector1 + 255], 0x30);
    EXPECT_EQ(flash[kSector1 + 256], 0xFF);
    EXPECT_EQ(peer.Command("P 1 1"), "0");
    EXPECT_EQ(peer.Command("E 1 1"), "0");
    flash = unit.ReadFlash();
    EXPECT_TRUE(std::all_of(flash.begin() + kSector1, flash.begin() + 2 * kSector1,
                            [](uint8_t b) { return b == 0xFF; }));
}

TEST_F(IspTest, ChecksumMismatchAsksForTheBlockAgain) {
    Synchronise();
    auto data = simtest::Pattern(180, 3);
    ASSERT_EQ(peer.Command("W " + kRam + " 180"), "0");
    uint32_t sum = 0;
    for (std::size_t pos = 0; pos < 180; pos += 45) {
        std::string line = simtest::UuLine(&data[pos], 45);
        ASSERT_EQ(peer.Exchange(line, 1), line);
        for (std::size_t i = pos; i < pos + 45; ++i) {
            sum += data[i];
        }
    }
    std::string wrong = std::to_string(sum + 1) + "\r\n";
    EXPECT_EQ(peer.Exchange(wrong, 2), wrong + "RESEND\r\n");
    // The block is sent again from its first line, and now it is taken.
    for (std::size_t pos = 0; pos < 180; pos += 45) {
        std::string line = simtest::UuLine(&data[pos], 45);
        ASSERT_EQ(peer.Exchange(line, 1), line);
    }
    std::string right = std::to_string(sum) + "\r\n";
    EXPECT_EQ(peer.Exchange(right, 2), right + "OK\r\n");
    EXPECT_EQ(peer.Command("M " + kRam + " " + kRam + " 180"), "0");

    auto checksums = unit.Record().OfType("checksum");
    ASSERT_EQ(checksums.size(), 2u);
    EXPECT_EQ(checksums[0].Text("reply"), "RESEND");
    EXPECT_EQ(checksums[1].Text("reply"), "OK");
    EXPECT_EQ(checksums[1].Number("lines"), 4);
}

TEST_F(IspTest, ChecksumFollowsEveryTwentyLinesAndTheLast) {
    Synchronise();
    ASSERT_TRUE(peer.WriteRam(simtest::Pattern(4140, 5)));  // 92 lines
    auto checksums = unit.Record().OfType("checksum");
    ASSERT_EQ(checksums.size(), 5u);
    std::vector<long long> lines;
    for (const auto& c : checksums) {
        lines.push_back(c.Number("lines"));
    }
    EXPECT_EQ(lines, (std::vector<long long>{20, 20, 20, 20, 12}));
    auto data = unit.Record().OfType("data");
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].Number("count"), 4140);
    EXPECT_EQ(data[0].Number("lines"), 92);
}

// A host that streams a checksum block (twenty lines and the checksum written at once,
// the echoes read afterwards) on a line paced at 38400 baud. While the boot loader
// decodes a line, the next line's characters wait in the UART's 16-byte FIFO: 4.2 ms of
// them at this rate. A realistic line-end time fits; one longer than the FIFO covers
// loses characters, and the chip's answers show it: echoes missing, RESEND.
TEST(IspStreamTest, TheReceiveFifoTakesAStreamedBlockOnlyWhileTheLineEndWorkFitsInIt) {
    struct Case {
        const char* name;
        int lineEndBusyUs;
        bool overrun;
    };
    for (Case c : {Case{"the default line-end time", sim::Options{}.lineEndBusyUs, false},
                   Case{"3.5 ms: 13.4 characters come meanwhile", 3500, false},
                   Case{"5 ms: 19.2 characters come meanwhile", 5000, true}}) {
        SCOPED_TRACE(c.name);
        sim::Options options = BlankUnit();
        options.baud = 38400;
        options.lineEndBusyUs = c.lineEndBusyUs;
        SimulatedInstrument unit(options);
        ASSERT_TRUE(unit.Start()) << unit.Error();
        Peer peer;
        ASSERT_TRUE(peer.Open(unit.DevicePath()));
        ASSERT_TRUE(peer.SyncIsp());
        auto data = simtest::Pattern(900, 11);  // 20 lines
        ASSERT_EQ(peer.Command("W " + kRam + " 900"), "0");
        std::string block;
        uint32_t sum = 0;
        for (std::size_t pos = 0; pos < data.size(); pos += 45) {
            block += simtest::UuLine(&data[pos], 45);
        }
        for (uint8_t byte : data) {
            sum += byte;
        }
        std::string checksum = std::to_string(sum) + "\r\n";
        peer.Write(block + checksum);
        std::string answer = peer.ReadQuiet(500);
        auto overruns = unit.Record().OfType("overrun");
        auto checksums = unit.Record().OfType("checksum");
        ASSERT_EQ(checksums.size(), 1u);
        if (c.overrun) {
            EXPECT_FALSE(overruns.empty());
            EXPECT_LT(answer.size(), block.size() + checksum.size());
            EXPECT_EQ(checksums[0].Text("reply"), "RESEND");
        } else {
            EXPECT_TRUE(overruns.empty());
            EXPECT_EQ(answer, block + checksum + "OK\r\n");
        }
    }
}

TEST_F(IspTest, MalformedDataLineSpoilsItsBlock) {
    Synchronise();
    ASSERT_EQ(peer.Command("W " + kRam + " 8"), "0");
    std::string line = "(" + std::string(8, '!') + "\r\n";  // length 8 wants 12 characters
    EXPECT_EQ(peer.Exchange(line, 1), line);
    EXPECT_EQ(peer.Exchange("0\r\n", 2), "0\r\nRESEND\r\n");
}

TEST_F(IspTest, CompareSeesTheBootLoaderVectorsInTheFirstSixtyFourBytes) {
    Synchronise();
    Unlock();
    auto program = simtest::ProgramWithMarker(4096, "9.9", 999);
    ASSERT_TRUE(peer.WriteRam(program));
    ASSERT_EQ(peer.PrepareAndCopy(0, 0, 0, 4096), "0");
    EXPECT_EQ(peer.Command("M 64 " + std::to_string(kRamBuffer + 64) + " 4032"), "0");
    EXPECT_EQ(peer.Command("M 0 " + kRam + " 4096", 1), "10");
    EXPECT_EQ(peer.Extra(), "0\r\n");  // offset of the first difference
    // The flash itself holds the program.
    auto flash = unit.ReadFlash();
    EXPECT_TRUE(std::equal(program.begin(), program.end(), flash.begin()));
    // A real difference is found at its offset.
    program[1000] ^= 1;
    ASSERT_TRUE(peer.WriteRam(program));
    EXPECT_EQ(peer.Command("M 64 " + std::to_string(kRamBuffer + 64) + " 4032", 1), "10");
    EXPECT_EQ(peer.Extra(), "936\r\n");
}

// What a read of memory sends: the groups' lines with their sums, the group again on
// RESEND, the chip's answers to the host's OK and RESEND echoed, and the prompt after
// the last group's OK. Bytes 0 to 63 read as the boot block's vectors.
TEST_F(IspTest, ReadMemorySendsGroupsWithSumsAndAGroupAgainOnResend) {
    Synchronise();
    Unlock();
    auto program = simtest::Pattern(4096, 9);
    ASSERT_TRUE(peer.WriteRam(program));
    ASSERT_EQ(peer.PrepareAndCopy(1, 1, kSector1, 4096), "0");
    auto group = [&](std::size_t from, std::size_t to) {
        std::string text;
        uint32_t sum = 0;
        for (std::size_t at = from; at < to; at += 45) {
            std::size_t n = std::min<std::size_t>(45, to - at);
            text += simtest::UuLine(&program[at], n);
            for (std::size_t i = at; i < at + n; ++i) {
                sum += program[i];
            }
        }
        return text + std::to_string(sum) + "\r\n";
    };
    EXPECT_EQ(peer.Command("R " + std::to_string(kSector1) + " 1000", 21), "0");
    EXPECT_EQ(peer.Extra(), group(0, 900));
    EXPECT_EQ(peer.Exchange("RESEND\r\n", 22), "RESEND\r\n" + group(0, 900));
    EXPECT_EQ(peer.Exchange("OK\r\n", 5), "OK\r\n" + group(900, 1000));  // 45, 45, 10
    EXPECT_EQ(peer.Exchange("OK\r\n", 1), "OK\r\n");
    EXPECT_EQ(peer.Command("J", 1), "0");  // back at the prompt

    EXPECT_EQ(peer.Command("R 0 8", 2), "0");
    const uint8_t vectors[8] = {0xFE, 0xFF, 0xFF, 0xEA, 0xFE, 0xFF, 0xFF, 0xEA};
    EXPECT_EQ(peer.Extra(), simtest::UuLine(vectors, 8) +
                                std::to_string(0xFE * 2 + 0xFF * 4 + 0xEA * 2) + "\r\n");
    EXPECT_EQ(peer.Exchange("OK\r\n", 1), "OK\r\n");
    auto reads = unit.Record().OfType("read");
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].Number("count"), 1000);
}

// One line of a read goes out wrong once: its group's sum is that of the true bytes.
TEST(IspReadFaultTest, ACorruptedReadLineComesRightOnResend) {
    sim::Options options = BlankUnit();
    options.faults.corruptReadLine = 2;
    SimulatedInstrument unit(options);
    ASSERT_TRUE(unit.Start()) << unit.Error();
    Peer peer;
    ASSERT_TRUE(peer.Open(unit.DevicePath()));
    ASSERT_TRUE(peer.SyncIsp());
    std::vector<uint8_t> erased(45, 0xFF);
    std::string line = simtest::UuLine(erased.data(), 45);
    std::string sum = std::to_string(0xFF * 180) + "\r\n";
    EXPECT_EQ(peer.Command("R 4096 180", 5), "0");
    std::string first = peer.Extra();
    EXPECT_NE(first, line + line + line + line + sum);
    EXPECT_EQ(first.substr(0, line.size()), line);
    EXPECT_EQ(peer.Exchange("RESEND\r\n", 6), "RESEND\r\n" + line + line + line + line + sum);
    EXPECT_EQ(peer.Exchange("OK\r\n", 1), "OK\r\n");
}

// A Go into flash passes through the chip's boot code: without valid vectors it comes
// back to the ISP boot loader, which starts again from its autobaud. Code in RAM is
// started as it is (and hangs here: the simulator runs none).
TEST_F(IspTest, GoRunsAValidProgramReturnsToIspWithoutOneAndHangsInRam) {
    Synchronise();
    Unlock();
    EXPECT_EQ(peer.Command("G 0 A"), "0");
    ASSERT_TRUE(unit.WaitForEvent("mode", 1000, 2));
    auto modes = unit.Record().OfType("mode");
    EXPECT_EQ(modes.back().Text("to"), "isp");
    EXPECT_EQ(modes.back().Text("reason"), "go: no valid vectors; the ISP boot loader waits");
    peer.Write("J\r\n");
    EXPECT_EQ(peer.ReadQuiet(100), "");  // no command before a new synchronisation

    Synchronise();
    Unlock();
    ASSERT_TRUE(peer.WriteRam(simtest::ProgramWithMarker(4096, "4.0", 700)));
    ASSERT_EQ(peer.PrepareAndCopy(0, 0, 0, 4096), "0");
    EXPECT_EQ(peer.Command("G 0 A"), "0");
    ASSERT_TRUE(unit.WaitForMode(sim::Mode::Firmware, 1000));
    EXPECT_EQ(peer.Exchange("BUILD?\n", 1), "B700\r\n");
    peer.Write("\r\nFLASHSTARTUPDATE\r\n");
    ASSERT_TRUE(unit.WaitForMode(sim::Mode::IspBootLoader, 5000));

    Synchronise();
    Unlock();
    EXPECT_EQ(peer.Command("G " + kRam + " A"), "0");
    ASSERT_TRUE(unit.WaitForMode(sim::Mode::Halted, 1000));
    auto goes = unit.Record().OfType("go");
    ASSERT_EQ(goes.size(), 3u);
    EXPECT_EQ(goes[1].Number("address"), 0);
    EXPECT_EQ(goes[2].Number("address"), kRamBuffer);
}

TEST_F(IspTest, BlankCheckAndEchoOff) {
    Synchronise();
    EXPECT_EQ(peer.Command("I 1 26"), "0");
    Unlock();
    ASSERT_TRUE(peer.WriteRam(std::vector<uint8_t>(256, 0)));
    ASSERT_EQ(peer.PrepareAndCopy(2, 2, 2 * kSector1, 256), "0");
    EXPECT_EQ(peer.Command("I 1 3", 2), "8");
    EXPECT_EQ(peer.Extra(), "8192\r\n0\r\n");
    EXPECT_EQ(peer.Command("A 0"), "0");
    EXPECT_EQ(peer.Exchange("J\r\n", 2), "0\r\n67305253\r\n");
}

}  // namespace
