// Reading the unit's flash through the boot loader, against the simulated instrument:
// IspReadFlash on its own, and the backup before and the read-back after an update.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <system_error>
#include <thread>

#include "isp/IspFlashReader.h"
#include "isp/IspProgrammer.h"
#include "tests/isp/IntelHexWriter.h"
#include "tests/isp/IspTestSupport.h"
#include "tests/support/SimFixture.h"

namespace {

using testsupport::SimulatedInstrument;

constexpr int32_t kBaud = 38400;
constexpr uint32_t kFlashBytes = 512000;  // LPC2148: the 500 KiB of its 27 sectors
constexpr uint32_t kImageSize = 20000;    // sectors 0 to 4 (4 KiB each)
constexpr uint32_t kErasedBytes = 5 * 4096;

// What the unit held before: unlike the image, and without valid vectors, so that the
// chip waits in its ISP boot loader at power-up.
std::vector<uint8_t> OldFlash() {
    std::vector<uint8_t> bytes = isptest::PatternBytes(0, kFlashBytes);
    for (uint8_t& byte : bytes) {
        byte ^= 0x5A;
    }
    bytes[0] ^= 0x01;  // whatever the pattern summed to, it now does not add up to zero
    return bytes;
}

// A unit whose flash file holds OldFlash() before it starts.
struct Unit {
    explicit Unit(sim::Options options = {}) : sim(options) {
        std::vector<uint8_t> old = OldFlash();
        std::ofstream(sim.FlashPath(), std::ios::binary)
            .write(reinterpret_cast<const char*>(old.data()), static_cast<long>(old.size()));
        EXPECT_TRUE(sim.Start()) << sim.Error();
    }
    Outcome Read(uint32_t size, int32_t resetBaud = 0) {
        return IspReadFlash(sim.DevicePath(), resetBaud, kBaud, size, flash, progress, cancel);
    }
    Outcome Program(IspRunOptions options) {
        std::string hex = dir.Write(
            "image.hex",
            isptest::HexImage({{0, isptest::PatternBytes(0, kImageSize)}}, 32, true, 0x250));
        return IspProgramFile(sim.DevicePath(), 0, kBaud, hex, progress, cancel, options);
    }
    // Whether a Go reached the chip (sent without waiting for its answer on the way out
    // of a run, so it is waited for).
    bool WentToCode() const { return sim.WaitForEvent("go", 2000); }
    bool NoGo() const { return sim.Record().OfType("go").empty(); }

    SimulatedInstrument sim;
    isptest::TempDir dir;
    IspFlashImage flash;
    std::atomic<int32_t> progress{0};
    std::atomic<bool> cancel{false};
};

// The flash as read equals the flash file, but for the boot block's vectors that the
// chip shows over bytes 0 to 63.
void ExpectReadAsFlashHolds(const IspFlashImage& read, const std::vector<uint8_t>& file,
                            uint32_t size) {
    ASSERT_EQ(read.address, 0u);
    ASSERT_EQ(read.bytes.size(), size);
    ASSERT_LE(size, file.size());
    EXPECT_EQ(read.remappedBytes, std::min(size, kIspRemappedVectorBytes));
    for (uint32_t at = 0; at < size; ++at) {
        if (at < read.remappedBytes) {
            continue;
        }
        ASSERT_EQ(read.bytes[at], file[at]) << "at " << at;
    }
    // The boot block's vectors: a branch-to-self table as the simulator keeps it.
    if (size >= 4) {
        EXPECT_EQ(read.bytes[0], 0xFE);
        EXPECT_EQ(read.bytes[3], 0xEA);
    }
}

TEST(FlashRead, ReadsWhatTheFlashHoldsAndHandsTheUnitBack) {
    // The whole flash, an odd size (rounded up on the wire, returned as asked), one that
    // ends inside a group, and a read inside the remapped vectors.
    for (uint32_t size : {0u, 70001u, 904u, 20u}) {
        SCOPED_TRACE(size);
        Unit unit;
        Outcome outcome = unit.Read(size);
        ASSERT_TRUE(outcome.IsOk()) << OutcomeKindName(outcome.kind) << " " << outcome.code;
        ExpectReadAsFlashHolds(unit.flash, unit.sim.ReadFlash(), size == 0 ? kFlashBytes : size);
        EXPECT_EQ(unit.progress.load(), 100);
        EXPECT_TRUE(unit.WentToCode());
        EXPECT_EQ(unit.sim.ReadFlash(), OldFlash());  // nothing erased or written
        auto reads = unit.sim.Record().OfType("read");
        ASSERT_FALSE(reads.empty());
        EXPECT_TRUE(unit.sim.Record().OfType("erased").empty());
    }
}

// A unit that runs its firmware is switched over first and runs it again afterwards.
TEST(FlashRead, FromRunningFirmwareThroughTheSwitchOver) {
    SimulatedInstrument sim;
    ASSERT_TRUE(sim.Start()) << sim.Error();
    ASSERT_TRUE(sim.WaitForMode(sim::Mode::Firmware, 2000));
    IspFlashImage flash;
    std::atomic<int32_t> progress{0};
    std::atomic<bool> cancel{false};
    Outcome outcome = IspReadFlash(sim.DevicePath(), kBaud, kBaud, 65536, flash, progress, cancel);
    ASSERT_TRUE(outcome.IsOk()) << outcome.code;
    ExpectReadAsFlashHolds(flash, sim.ReadFlash(), 65536);
    EXPECT_TRUE(sim.WaitForMode(sim::Mode::Firmware, 2000));
}

// Through the instrument's resident boot loader: its watchdog is given the read's time as
// well, and restarts the unit into its firmware afterwards (no Go).
TEST(FlashRead, ThroughTheResidentBootLoaderItsWatchdogAllowsForTheRead) {
    sim::Options options;
    options.residentBootLoader = true;
    options.watchdogScale = 0.05;
    SimulatedInstrument sim(options);
    ASSERT_TRUE(sim.Start()) << sim.Error();
    ASSERT_TRUE(sim.WaitForMode(sim::Mode::Firmware, 2000));
    IspFlashImage flash;
    std::atomic<int32_t> progress{0};
    std::atomic<bool> cancel{false};
    Outcome outcome = IspReadFlash(sim.DevicePath(), kBaud, kBaud, 65536, flash, progress, cancel);
    ASSERT_TRUE(outcome.IsOk()) << outcome.code;
    ExpectReadAsFlashHolds(flash, sim.ReadFlash(), 65536);
    // 65536 bytes: 72 groups of 1268 characters and one of 16 lines (1043), 92339 in all,
    // a tenth more at 38400 baud: 27 s, and the 10 s spare: 37 s at 12 MHz / 16.
    EXPECT_EQ(sim.Record().CommandsIn("resident-boot-loader"),
              (std::vector<std::string>{"?", "T 27750000", "G 10356"}));
    auto commands = sim.Record().CommandsIn("isp");
    ASSERT_FALSE(commands.empty());
    EXPECT_NE(commands.back().substr(0, 2), "G ");
    EXPECT_TRUE(sim.WaitForMode(sim::Mode::Firmware, 10000));
}

// A group that came wrong is asked for again and taken when it comes right.
TEST(FlashRead, AGroupThatCameWrongIsAskedForAgain) {
    sim::Options options;
    options.faults.corruptReadLine = 30;  // in the second group of the first command
    Unit unit(options);
    ASSERT_TRUE(unit.Read(4000).IsOk());
    ExpectReadAsFlashHolds(unit.flash, unit.sim.ReadFlash(), 4000);
    auto answers = unit.sim.Record().OfType("read-acknowledge");
    long resends = std::count_if(answers.begin(), answers.end(),
                                 [](const sim::Event& e) { return e.Text("text") == "RESEND"; });
    EXPECT_EQ(resends, 1);
}

// Refusals end the read with the boot loader's status; the unit is handed back.
TEST(FlashRead, CodeReadProtectionRefusesTheReadInWords) {
    sim::Options options;
    options.faults.codeProtected = true;
    Unit unit(options);
    Outcome outcome = unit.Read(0);
    EXPECT_EQ(outcome.kind, OutcomeKind::Refused);
    EXPECT_EQ(outcome.step, IspStep::Read);
    EXPECT_EQ(outcome.status, 19);
    EXPECT_EQ(outcome.code, kIspReadRefused + 19);
    EXPECT_NE(OutcomeExplanation(outcome).find("code read protection refuses reading"),
              std::string::npos);
    EXPECT_TRUE(unit.WentToCode());
}

TEST(FlashRead, ASizePastTheFlashIsRefused) {
    sim::Options options;
    options.partId = 0x0002FF11;  // LPC2132: 64 KiB
    options.blankFlash = true;
    SimulatedInstrument sim(options);
    ASSERT_TRUE(sim.Start()) << sim.Error();
    IspFlashImage flash;
    std::atomic<int32_t> progress{0};
    std::atomic<bool> cancel{false};
    Outcome outcome = IspReadFlash(sim.DevicePath(), 0, kBaud, 65540, flash, progress, cancel);
    EXPECT_EQ(outcome.kind, OutcomeKind::TooLarge);
    EXPECT_EQ(outcome.flashKiB, 64u);
    EXPECT_TRUE(sim.Record().OfType("read").empty());
    EXPECT_TRUE(sim.WaitForEvent("go", 2000));
    // Beyond every part's flash: refused before the port is touched.
    const size_t commands = sim.Commands().size();
    Outcome beyond = IspReadFlash(sim.DevicePath(), 0, kBaud, 64u << 20, flash, progress, cancel);
    EXPECT_EQ(beyond.kind, OutcomeKind::TooLarge);
    EXPECT_EQ(beyond.flashKiB, 0u);
    EXPECT_EQ(sim.Commands().size(), commands);
}

// Power lost, or the cable pulled, in the middle of the read: the read ends, by its
// deadlines or at the device's loss, as failed.
TEST(FlashRead, PowerLostOrCablePulledMidReadFails) {
    for (bool pulled : {false, true}) {
        SCOPED_TRACE(pulled);
        sim::Options options;
        // Some commands into the read.
        (pulled ? options.faults.hangUpAfterBytesReceived
                : options.faults.powerLossAfterBytesReceived) = 400;
        Unit unit(options);
        Outcome outcome = unit.Read(0);
        EXPECT_EQ(outcome.kind, OutcomeKind::ReadFailed);
        EXPECT_EQ(outcome.code, kIspReadFailed);
        EXPECT_GT(unit.progress.load(), 0);
        EXPECT_LT(unit.progress.load(), 100);
    }
}

// A cancel ends the read after its current command, and hands the unit back.
TEST(FlashRead, CancelEndsTheReadAndHandsTheUnitBack) {
    Unit unit;
    std::thread canceller([&] {
        const platform::Deadline until(std::chrono::seconds(30));
        while (unit.progress.load() < 5 && !until.Expired()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        unit.cancel.store(true);
    });
    Outcome outcome = unit.Read(0);
    canceller.join();
    EXPECT_EQ(outcome.kind, OutcomeKind::Cancelled);
    EXPECT_LT(unit.progress.load(), 100);
    EXPECT_TRUE(unit.WentToCode());
}

// The read-back after programming passes on a sound unit, and finds a byte that changed
// after the chip's own compare; then the unit stays in its boot loader.
TEST(FlashVerify, ReadBackPassesOnASoundUnitAndFindsADriftedByte) {
    for (bool drift : {false, true}) {
        SCOPED_TRACE(drift);
        sim::Options options;
        options.faults.flashDrift = drift;
        Unit unit(options);
        IspRunOptions run;
        run.verify = true;
        Outcome outcome = unit.Program(run);
        long long read = 0;
        for (const sim::Event& event : unit.sim.Record().OfType("read")) {
            EXPECT_EQ(event.Number("address"), read);
            read += event.Number("count");
        }
        EXPECT_EQ(read, kErasedBytes);
        if (!drift) {
            EXPECT_TRUE(outcome.IsOk()) << outcome.code;
            EXPECT_EQ(unit.progress.load(), 100);
            EXPECT_TRUE(unit.WentToCode());
            continue;
        }
        auto faults = unit.sim.Record().OfType("fault");
        ASSERT_EQ(faults.size(), 1u);
        EXPECT_EQ(outcome.kind, OutcomeKind::VerifyMismatch);
        EXPECT_EQ(outcome.code, kIspVerifyMismatch);
        EXPECT_EQ(outcome.address, faults[0].Number("address"));
        EXPECT_TRUE(unit.NoGo());
        EXPECT_EQ(unit.sim.Sim().CurrentMode(), sim::Mode::IspBootLoader);
    }
}

// The backup gets exactly what the update erases, before the first erase; a backup that
// fails ends the run with its outcome, with nothing erased and the unit handed back.
TEST(FlashBackup, SeesWhatWillBeErasedAndAFailureStopsTheUpdate) {
    for (bool fail : {false, true}) {
        SCOPED_TRACE(fail);
        Unit unit;
        IspFlashImage saved;
        bool erasedBefore = true;
        IspRunOptions run;
        run.backup = [&](const IspFlashImage& image) {
            saved = image;
            erasedBefore = !unit.sim.Record().OfType("erased").empty();
            return fail ? Outcome::BackupFailed(std::make_error_code(std::errc::no_space_on_device))
                        : Outcome::Success();
        };
        Outcome outcome = unit.Program(run);
        EXPECT_FALSE(erasedBefore);
        ExpectReadAsFlashHolds(saved, OldFlash(), kErasedBytes);
        if (!fail) {
            EXPECT_TRUE(outcome.IsOk()) << outcome.code;
            EXPECT_EQ(unit.progress.load(), 100);
            continue;
        }
        EXPECT_EQ(outcome.kind, OutcomeKind::BackupFailed);
        EXPECT_EQ(outcome.systemError, std::errc::no_space_on_device);
        EXPECT_TRUE(unit.sim.Record().OfType("erased").empty());
        EXPECT_EQ(unit.sim.ReadFlash(), OldFlash());
        EXPECT_TRUE(unit.WentToCode());
    }
}

// A backup the chip refuses to read stops the update before anything is erased.
TEST(FlashBackup, CodeReadProtectionStopsTheUpdateBeforeAnyErase) {
    sim::Options options;
    options.faults.codeProtected = true;
    Unit unit(options);
    bool called = false;
    IspRunOptions run;
    run.backup = [&](const IspFlashImage&) {
        called = true;
        return Outcome::Success();
    };
    Outcome outcome = unit.Program(run);
    EXPECT_EQ(outcome.kind, OutcomeKind::Refused);
    EXPECT_EQ(outcome.step, IspStep::Read);
    EXPECT_FALSE(called);
    EXPECT_TRUE(unit.sim.Record().OfType("erased").empty());
    EXPECT_EQ(unit.sim.ReadFlash(), OldFlash());
}

}  // namespace
