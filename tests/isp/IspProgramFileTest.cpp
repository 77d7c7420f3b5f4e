// IspProgramFile, the programmer's one entry, against the simulated instrument: the
// switch-over from the running firmware, its timing on the simulator's record, and the
// outcomes that the update sequence steers by.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <cerrno>

#include <chrono>
#include <thread>

#include "isp/IspHex.h"
#include "isp/IspProgrammer.h"
#include "platform/SerialDevice.h"
#include "tests/isp/IntelHexWriter.h"
#include "tests/isp/IspTestSupport.h"
#include "tests/support/SerialTraceCapture.h"
#include "tests/support/SimFixture.h"

extern char** environ;

namespace {

using isptest::DebugCapture;
using testsupport::SimRecord;
using testsupport::SimulatedInstrument;

constexpr int32_t kBaud = 38400;
constexpr uint32_t kImageSize = 20000;

struct ProgramFileRun {
    explicit ProgramFileRun(bool blankFlash) : ProgramFileRun(Options(blankFlash)) {}
    explicit ProgramFileRun(const sim::Options& options) : sim(options) {
        EXPECT_TRUE(sim.Start()) << sim.Error();
        hexPath = dir.Write(
            "image.hex",
            isptest::HexImage({{0, isptest::PatternBytes(0, kImageSize)}}, 32, true, 0x250));
    }
    static sim::Options Options(bool blankFlash) {
        sim::Options options;
        options.blankFlash = blankFlash;
        return options;
    }
    // The run's code; the whole outcome stays in outcome.
    uint32_t Program(int32_t resetBaud, const std::string& image, const IspTrace& trace = {}) {
        IspRunOptions options;
        options.trace = trace;
        options.report = &report;
        outcome =
            IspProgramFile(sim.DevicePath(), resetBaud, kBaud, image, progress, cancel, options);
        return outcome.code;
    }
    // The time of the first command event with this text in this mode; -1 when none.
    double TimeOf(const std::string& mode, const std::string& text) const {
        for (const auto& event : sim.Record().OfType("command")) {
            if (event.Text("mode") == mode && event.Text("text") == text) {
                return event.timeMs;
            }
        }
        return -1;
    }

    SimulatedInstrument sim;
    isptest::TempDir dir;
    std::string hexPath;
    Outcome outcome;
    IspRunReport report;
    std::atomic<int32_t> progress{0};
    std::atomic<bool> cancel{false};
};

bool FlashHoldsImage(const std::vector<uint8_t>& flash) {
    auto image = isptest::PatternBytes(0, kImageSize);
    if (flash.size() < kImageSize) {
        return false;
    }
    for (uint32_t i = 0; i < kImageSize; ++i) {
        if ((i < 20 || i >= 24) && flash[i] != image[i]) {
            return false;
        }
    }
    return true;
}

TEST(ProgramFile, WithoutResetBaudOnlyBootLoaderCommandsAreSent) {
    ProgramFileRun run(true);  // erased flash: the unit waits in its ISP boot loader
    DebugCapture debug(5);     // the call sets the level to 0 itself
    EXPECT_EQ(run.Program(0, run.hexPath, debug.Trace()), 0u);
    EXPECT_EQ(run.progress.load(), 100);
    EXPECT_TRUE(run.sim.Record().CommandsIn("firmware").empty());
    EXPECT_TRUE(FlashHoldsImage(run.sim.Sim().Flash()));
    EXPECT_TRUE(run.sim.WaitForMode(sim::Mode::Firmware, 2000));
    // Nothing is written before the download begins its synchronisation.
    auto messages = debug.Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), "Synchronizing (ESC to abort)");
}

TEST(ProgramFile, SwitchOverFromRunningFirmwareAndItsTiming) {
    ProgramFileRun run(false);  // factory program: the unit runs its firmware
    ASSERT_TRUE(run.sim.WaitForMode(sim::Mode::Firmware, 2000));
    EXPECT_EQ(run.Program(kBaud, run.hexPath), 0u);
    double show = run.TimeOf("firmware", "FLASHSHOWDISPLAY");
    double start = run.TimeOf("firmware", "FLASHSTARTUPDATE");
    double probe = run.TimeOf("isp", "?");
    ASSERT_GE(show, 0);
    ASSERT_GE(start, 0);
    ASSERT_GE(probe, 0);
    // The port is opened again at the ISP baud rate only after the 2500 ms wait; the
    // first probe follows the open. The record stamps a command when the simulator's
    // thread read it, a few milliseconds after the write on an idle machine and some tens
    // on a loaded one (under ASan, 12 ms was seen): that much jitter is allowed between the
    // two stamps, far less than any of the waits it checks.
    constexpr double kStampJitterMs = 100;
    EXPECT_GE(start - show, 1000.0 - kStampJitterMs);
    EXPECT_LT(start - show, 1500.0);
    EXPECT_GE(probe - start, 2500.0 - kStampJitterMs);
    EXPECT_EQ(run.sim.Record().CommandsIn("firmware"),
              (std::vector<std::string>{"FLASHSHOWDISPLAY", "FLASHSTARTUPDATE"}));
    EXPECT_TRUE(FlashHoldsImage(run.sim.Sim().Flash()));
    EXPECT_EQ(run.report.restartInSeconds, -1) << "the chip's Go started the new code";
}

TEST(ProgramFile, ResidentBootLoaderHandsOverAndItsWatchdogRestarts) {
    sim::Options options = ProgramFileRun::Options(false);
    options.residentBootLoader = true;
    options.watchdogScale = 0.25;  // the 18 s watchdog fires after 4.5 s
    ProgramFileRun run(options);
    ASSERT_TRUE(run.sim.WaitForMode(sim::Mode::Firmware, 2000));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run.Program(kBaud, run.hexPath), 0u);
    // What is left of the 18 s once the download's whole seconds have passed: no more than
    // the watchdog, and no less than it minus the seconds the call took (rounded up).
    const auto took =
        std::chrono::ceil<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    EXPECT_LE(run.report.restartInSeconds, 18);
    EXPECT_GE(run.report.restartInSeconds, 18 - took.count());
    // 20000 image bytes: (20000 * 17 + 1) / 10 characters, (340000 + 5) / 38400 + 10 =
    // 18 seconds, counted at 12 MHz / 16.
    EXPECT_EQ(run.sim.Record().CommandsIn("resident-boot-loader"),
              (std::vector<std::string>{"?", "T 13500000", "G 10356"}));
    EXPECT_TRUE(FlashHoldsImage(run.sim.Sim().Flash()));
    // Watchdog mode: no Go at the end; the watchdog restarts the unit into the new code.
    auto commands = run.sim.Record().CommandsIn("isp");
    ASSERT_FALSE(commands.empty());
    EXPECT_NE(commands.back().substr(0, 2), "G ");
    EXPECT_TRUE(run.sim.WaitForMode(sim::Mode::Firmware, 10000));
    EXPECT_FALSE(run.sim.Record().OfType("watchdog").empty());
}

// A resident boot loader that answers "Bootloader" again after every handover: each
// handover sets the attempt counter back, so only the bound on handovers ends the run,
// with its own outcome and nothing written. The unit's watchdog restarts it afterwards.
TEST(ProgramFile, ResidentBootLoaderThatNeverHandsOverEndsTheRun) {
    sim::Options options = ProgramFileRun::Options(false);
    options.residentBootLoader = true;
    options.faults.residentNeverHandsOver = true;
    options.watchdogScale = 0.05;
    ProgramFileRun run(options);
    ASSERT_TRUE(run.sim.WaitForMode(sim::Mode::Firmware, 2000));
    EXPECT_EQ(run.Program(kBaud, run.hexPath), kIspNoHandover);
    EXPECT_EQ(run.outcome.kind, OutcomeKind::NoHandover);
    EXPECT_NE(OutcomeExplanation(run.outcome).find("boot loader did not hand over"),
              std::string::npos);
    EXPECT_EQ(run.sim.Record().CommandsIn("resident-boot-loader"),
              (std::vector<std::string>{"?", "T 13500000", "G 10356", "?", "T 13500000", "G 10356",
                                        "?", "T 13500000", "G 10356", "?"}));
    EXPECT_TRUE(run.sim.Record().CommandsIn("isp").empty()) << "nothing reached the chip";
    EXPECT_TRUE(run.sim.WaitForMode(sim::Mode::Firmware, 10000)) << "the watchdog restarts it";
}

// On the usual LPC2000 wiring DTR and RTS drive the chip's reset and boot-select pins:
// every open of the programmer lowers both before anything else reaches the port, and
// nothing raises them again. Every open asks for the driver's low-latency mode once the
// port is configured, and the close gives the old setting back. A pseudo-terminal has
// no modem lines and no low-latency mode, so the device takes none of it; what counts
// is what was asked, in order.
TEST(ProgramFile, ModemLinesAreLoweredRightAfterEveryOpenAndStayLow) {
    struct Case {
        const char* name;
        bool blankFlash;
        int32_t resetBaud;
        int opens;
    };
    for (Case c : {Case{"unit waiting in its boot loader", true, 0, 1},
                   Case{"switch-over from the running firmware", false, kBaud, 2}}) {
        SCOPED_TRACE(c.name);
        ProgramFileRun run(c.blankFlash);
        testsupport::SerialTraceCapture trace;
        ASSERT_EQ(run.Program(c.resetBaud, run.hexPath), 0u);
        std::vector<std::string> expected;
        for (int open = 0; open < c.opens; ++open) {
            for (const char* step :
                 {"open", "dtr 0", "rts 0", "configure 38400", "low-latency not offered",
                  "low-latency restore not offered", "close"}) {
                expected.push_back(step);
            }
        }
        EXPECT_EQ(trace.Of(run.sim.DevicePath()), expected);
        for (const auto& entry : trace.Entries()) {
            EXPECT_FALSE(entry.taken && (entry.what == testsupport::SerialTraceCapture::What::Dtr ||
                                         entry.what == testsupport::SerialTraceCapture::What::Rts))
                << "a pseudo-terminal has no modem lines to take";
        }
    }
}

// The image is read before the instrument is touched: an image that cannot be read
// leaves the unit running its firmware instead of waiting in its boot loader for an
// image that never comes.
TEST(ProgramFile, MissingImageGivesSixBeforeTheSwitchOver) {
    ProgramFileRun run(false);
    ASSERT_TRUE(run.sim.WaitForMode(sim::Mode::Firmware, 2000));
    EXPECT_EQ(run.Program(kBaud, run.dir.Path() + "/missing.hex"), kIspLoadCannotOpen);
    EXPECT_EQ(run.outcome.kind, OutcomeKind::ImageUnreadable);
    EXPECT_TRUE(run.sim.Record().Commands().empty());
    EXPECT_EQ(run.sim.Sim().CurrentMode(), sim::Mode::Firmware);
}

TEST(ProgramFile, MissingImageWithoutResetBaudSendsNothing) {
    ProgramFileRun run(true);
    EXPECT_EQ(run.Program(0, run.dir.Path() + "/missing.hex"), kIspLoadCannotOpen);
    EXPECT_TRUE(run.sim.Record().Commands().empty());
}

// A run that fails inside the boot loader leaves the unit where the next run, started at
// once and without a power cycle, reaches it: handed back to its firmware with a Go when
// nothing was erased; at the boot loader's command prompt when something was, where the
// next run's probe finds it by its echo.
TEST(ProgramFile, TheNextRunReachesAUnitThatAFailedRunLeft) {
    struct Case {
        const char* name;
        char command;
        uint32_t code;
        sim::Mode left;
        int32_t nextResetBaud;
    };
    constexpr int kStatus = 9;  // SECTOR_NOT_PREPARED_FOR_WRITE_OPERATION
    const Case cases[] = {
        {"erase refused", 'E', kIspEraseRefused + kStatus, sim::Mode::Firmware, kBaud},
        {"copy refused", 'C', kIspCopyRefused + kStatus, sim::Mode::IspBootLoader, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Options options = ProgramFileRun::Options(false);
        options.faults.refuse = {c.command, kStatus, false};
        ProgramFileRun run(options);
        ASSERT_TRUE(run.sim.WaitForMode(sim::Mode::Firmware, 2000));
        EXPECT_EQ(run.Program(kBaud, run.hexPath), c.code);
        EXPECT_TRUE(run.sim.WaitForMode(c.left, 2000));
        DebugCapture debug(2);
        EXPECT_EQ(run.Program(c.nextResetBaud, run.hexPath, debug.Trace()), 0u);
        EXPECT_EQ(debug.Has("Boot loader already at its command prompt"),
                  c.left == sim::Mode::IspBootLoader);
        EXPECT_TRUE(FlashHoldsImage(run.sim.ReadFlash()));
    }
}

// An image that no part can hold is refused before anything reaches the instrument.
TEST(ProgramFile, ImageBeyondEveryPartIsRefusedBeforeTheSwitchOver) {
    ProgramFileRun run(false);
    ASSERT_TRUE(run.sim.WaitForMode(sim::Mode::Firmware, 2000));
    std::string huge = run.dir.Write(
        "huge.hex",
        isptest::HexImage({{0, isptest::PatternBytes(0, 600 * 1024)}}, 32, true, 0x250));
    DebugCapture debug(1);
    EXPECT_EQ(run.Program(kBaud, huge, debug.Trace()), kIspTooLarge);
    EXPECT_EQ(OutcomeExplanation(run.outcome),
              "The image is larger than the flash of any part this program knows.");
    EXPECT_TRUE(run.sim.Record().Commands().empty());
    EXPECT_EQ(run.sim.Sim().CurrentMode(), sim::Mode::Firmware);
}

// Another process holds the port: a shell locks it with flock(1) and becomes a sleep
// that keeps the lock until it is ended.
class PortHolder {
public:
    explicit PortHolder(const std::string& path) {
        std::string shell = "sh", option = "-c";
        std::string script = "exec 9<>'" + path + "' >/dev/null 2>&1; flock -n 9 && exec sleep 30";
        char* argv[] = {shell.data(), option.data(), script.data(), nullptr};
        if (posix_spawnp(&m_pid, "sh", nullptr, nullptr, argv, environ) != 0) {
            m_pid = -1;
        }
    }
    ~PortHolder() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    // True once the port no longer opens for anyone else.
    bool Holding(const std::string& path) const {
        for (int waited = 0; m_pid > 0 && waited < 5000; waited += 10) {
            platform::SerialDevice probe;
            if (!probe.Open(path) && probe.LastError().fault == platform::SerialFault::Held) {
                return true;
            }
            probe.Close();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    pid_t m_pid = -1;
};

TEST(ProgramFile, PortHeldByAnotherProcessGives256) {
    ProgramFileRun run(false);
    ASSERT_TRUE(run.sim.WaitForMode(sim::Mode::Firmware, 2000));
    PortHolder holder(run.sim.DevicePath());
    ASSERT_TRUE(holder.Holding(run.sim.DevicePath()));
    DebugCapture debug(1);
    // The switch-over goes nowhere, and the port does not open for programming either.
    EXPECT_EQ(run.Program(kBaud, run.hexPath, debug.Trace()), kIspPortNotOpened);
    // Held by another process: busy, with the system's own error kept for diagnostics.
    EXPECT_EQ(run.outcome.kind, OutcomeKind::PortBusy);
    EXPECT_EQ(run.outcome.systemError, std::errc::device_or_resource_busy);
    EXPECT_TRUE(run.sim.Record().Commands().empty());
    EXPECT_EQ(run.sim.Sim().CurrentMode(), sim::Mode::Firmware);
}

}  // namespace
