// Whole sessions: an image written sector by sector through the ISP exchanges, and what
// the unit does at power-up with what its flash then holds.

#include <gtest/gtest.h>

#include "tests/sim/SimPeer.h"
#include "tests/support/SimFixture.h"

namespace {

using simtest::kRamBuffer;
using simtest::Peer;
using testsupport::SimulatedInstrument;

// Equal to the sector size, so that one copy fills one sector. ProgramImage makes a single copy
// per sector and relies on this.
constexpr uint32_t kCopySize = 4096;
constexpr uint32_t kSectorSize = 4096;  // sectors 0 to 7 of the LPC2148

// The version and build belong to the unit itself and differ from those in the images the tests
// write, so a reply of B614 or B650 can only come from a written program.
sim::Options Unit(bool blank) {
    sim::Options options;
    options.blankFlash = blank;
    options.identity.version = "3.16.2";
    options.identity.build = 600;
    return options;
}

// Programs the image into sectors 1 upward and sector 0 last, each in 4 KiB blocks
// padded with 0xFF, with prepare, erase, write, prepare, copy and compare.
void ProgramImage(Peer& peer, const std::vector<uint8_t>& image) {
    ASSERT_TRUE(peer.SyncIsp());
    ASSERT_EQ(peer.Command("U 23130"), "0");
    // Rounds up: 13288 bytes need 4 sectors. The fixed sector size holds for sectors 0 to 7 only,
    // so an image may have at most 32 KiB.
    int sectors = static_cast<int>((image.size() + kSectorSize - 1) / kSectorSize);
    for (int n = 1; n <= sectors; ++n) {
        // With 4 sectors the order is 1, 2, 3, 0; with one sector, 1 % 1 gives 0 at once. The
        // vectors in sector 0 come last, so a session cut short after the erase does not leave a
        // program that looks valid.
        int sector = n % sectors;
        std::string s = std::to_string(sector);
        ASSERT_EQ(peer.Command("P " + s + " " + s), "0");
        // The erase uses up the preparation, which is why PrepareAndCopy prepares the same sector
        // again.
        ASSERT_EQ(peer.Command("E " + s + " " + s), "0");
        uint32_t offset = static_cast<uint32_t>(sector) * kSectorSize;
        std::vector<uint8_t> block(kCopySize, 0xFF);
        // The last sector may be filled in part: for 13288 bytes, sector 3 starts at 12288 and
        // takes 1000 image bytes, and the other 3096 stay 0xFF.
        const std::size_t end = std::min<std::size_t>(image.size(), offset + kCopySize);
        std::copy(image.begin() + offset, image.begin() + static_cast<std::ptrdiff_t>(end),
                  block.begin());
        ASSERT_TRUE(peer.WriteRam(block));
        ASSERT_EQ(peer.PrepareAndCopy(sector, sector, offset, kCopySize), "0");
        // While the ISP boot loader runs, the first 64 bytes of the address space show its own
        // vectors instead of the flash. Sector 0 is therefore compared from 64 on, over 4032
        // bytes; the other sectors are compared whole.
        uint32_t skip = offset < 64 ? 64 - offset : 0;
        ASSERT_EQ(peer.Command("M " + std::to_string(offset + skip) + " " +
                               std::to_string(kRamBuffer + skip) + " " +
                               std::to_string(kCopySize - skip)),
                  "0");
    }
}

TEST(SimSessionTest, MultiSectorImageEndsUpInTheFlashFile) {
    SimulatedInstrument unit(Unit(true));
    ASSERT_TRUE(unit.Start()) << unit.Error();
    ASSERT_EQ(unit.Sim().CurrentMode(), sim::Mode::IspBootLoader);  // nothing valid to run
    Peer peer;
    ASSERT_TRUE(peer.Open(unit.DevicePath()));
    auto image = simtest::ProgramWithMarker(3 * kSectorSize + 1000, "3.17.17", 614);
    // A fatal assertion inside a helper only leaves the helper; this wrapper makes it end the test
    // too.
    ASSERT_NO_FATAL_FAILURE(ProgramImage(peer, image));

    auto flash = unit.ReadFlash();
    ASSERT_EQ(flash.size(), 500u * 1024);
    std::vector<uint8_t> expected(flash.size(), 0xFF);
    std::copy(image.begin(), image.end(), expected.begin());
    EXPECT_TRUE(flash == expected);

    auto record = unit.Record();
    auto erased = record.OfType("erased");
    // Three full sectors and 1000 bytes make four erases.
    ASSERT_EQ(erased.size(), 4u);
    EXPECT_EQ(erased.front().Number("first"), 1);
    EXPECT_EQ(erased.back().Number("first"), 0);  // the vectors last

    // The next power-up runs the new program and reports its marker.
    unit.PowerCycle();
    ASSERT_TRUE(unit.WaitForMode(sim::Mode::Firmware, 1000));
    EXPECT_EQ(peer.Exchange("BUILD?\n", 1), "B614\r\n");
    EXPECT_EQ(peer.Exchange("VER?\n", 1), "3.17.17\r\n");

    // The summary is read from the event file, so the unit has to be stopped first.
    unit.Stop();
    testsupport::SimRecord file(testsupport::ReadEventFile(unit.EventsPath()));
    const sim::Event* summary = file.Summary();
    ASSERT_NE(summary, nullptr);
    char crc[16];
    // The checksum covers the whole flash with its 0xFF padding, not just the image.
    std::snprintf(crc, sizeof crc, "0x%08X", sim::Crc32(expected.data(), expected.size()));
    EXPECT_EQ(summary->Text("flash_crc32"), crc);
    // Each 4096-byte block is 91 lines of 45 bytes plus one line of 1 byte, and 92 lines at 20 per
    // checksum make 5 checksums.
    EXPECT_EQ(summary->Number("data_lines"), 4 * 92);
    EXPECT_EQ(summary->Number("checksum_blocks"), 4 * 5);
    // A full line has 63 characters: the length, 60 data characters, CR and LF. Each block's last
    // line is shorter, but checksums and commands more than make up for it.
    EXPECT_GT(summary->Number("bytes_in"), 4 * 92 * 63);
    EXPECT_GT(summary->Number("bytes_out"), 4 * 92 * 63);
}

TEST(SimSessionTest, FlashAndItsProgramSurviveARestartOfTheSimulator) {
    SimulatedInstrument unit(Unit(true));
    ASSERT_TRUE(unit.Start()) << unit.Error();
    {
        Peer peer;
        ASSERT_TRUE(peer.Open(unit.DevicePath()));
        ASSERT_NO_FATAL_FAILURE(
            ProgramImage(peer, simtest::ProgramWithMarker(kSectorSize, "5.0", 650)));
    }
    unit.Stop();
    auto before = unit.ReadFlash();

    // Asks for a blank flash again, so the firmware mode seen below can only come from the file
    // handed over.
    sim::Options again = Unit(true);
    again.flashPath = unit.FlashPath();
    SimulatedInstrument second(again);
    ASSERT_TRUE(second.Start()) << second.Error();
    EXPECT_EQ(second.Sim().CurrentMode(), sim::Mode::Firmware);
    EXPECT_EQ(second.Sim().Flash(), before);
    Peer peer;
    ASSERT_TRUE(peer.Open(second.DevicePath()));
    EXPECT_EQ(peer.Exchange("BUILD?\n", 1), "B650\r\n");
}

TEST(SimSessionTest, AUnitWhoseVectorsDoNotCheckOutWaitsInIspAfterPowerUp) {
    sim::Options options = Unit(false);  // factory program: runs its firmware
    options.switchOverMs = 100;
    SimulatedInstrument unit(options);
    ASSERT_TRUE(unit.Start()) << unit.Error();
    ASSERT_EQ(unit.Sim().CurrentMode(), sim::Mode::Firmware);
    Peer peer;
    ASSERT_TRUE(peer.Open(unit.DevicePath()));
    EXPECT_EQ(peer.Exchange("BUILD?\n", 1), "B600\r\n");
    peer.Write("\r\nFLASHSTARTUPDATE\r\n");
    ASSERT_TRUE(unit.WaitForMode(sim::Mode::IspBootLoader, 5000));
    // An update that erased sector 0 and then lost power.
    ASSERT_TRUE(peer.SyncIsp());
    // The erase needs both the unlock and the prepare before it.
    ASSERT_EQ(peer.Command("U 23130"), "0");
    ASSERT_EQ(peer.Command("P 0 0"), "0");
    ASSERT_EQ(peer.Command("E 0 0"), "0");
    unit.PowerCycle();
    // The unit is in ISP mode before and after the power cycle, so waiting for that mode would
    // return at once; the event proves that the cycle took place.
    ASSERT_TRUE(unit.WaitForEvent("power", 1000));
    EXPECT_EQ(unit.Sim().CurrentMode(), sim::Mode::IspBootLoader);
    // The lone "?" gets its greeting again, which shows that the loader has started over and wants
    // a new synchronization.
    EXPECT_EQ(peer.Exchange("?", 1), "Synchronized\r\n");
    auto modes = unit.Record().OfType("mode");
    ASSERT_FALSE(modes.empty());
    EXPECT_EQ(modes.back().Text("reason"),
              "power cycle: no valid vectors; the ISP boot loader waits");
}

TEST(SimSessionTest, AFlashFileOfTheWrongSizeIsRefused) {
    sim::Options options = Unit(false);
    SimulatedInstrument unit(options);
    // The file is put in place before Start, which is the step expected to look at it. It holds 9
    // bytes.
    std::FILE* file = std::fopen(unit.FlashPath().c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("too small", file);
    std::fclose(file);
    EXPECT_FALSE(unit.Start());
    EXPECT_NE(unit.Error().find("does not hold"), std::string::npos) << unit.Error();
}

}  // namespace
