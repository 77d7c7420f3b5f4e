// What the chip starts at power-up, at a watchdog restart and at a Go into flash,
// after an ISP session changed its flash: the firmware when valid vectors lead to the
// code they were written with, a unit that hangs when that code was erased or rewritten
// under them, the ISP boot loader when the vectors are not valid. The verdict survives
// a restart of the simulator on the same flash file, and a cut aimed at any moment of
// an update leaves the unit the way the silicon would.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "sim/Flash.h"
#include "tests/sim/SimPeer.h"
#include "tests/support/SimFixture.h"

namespace {

using simtest::Peer;
using testsupport::SimulatedInstrument;

constexpr uint32_t kBlock = 4096;  // one copy to flash, and the size of sectors 0 to 7
constexpr int kFactoryBuild = 600;
constexpr int kNewBuild = 700;
// The resident boot loader's watchdog counts 12 MHz / 16: 1125000 ticks are 1.5 s, time
// enough for any of the sessions below to finish before it restarts the unit.
constexpr const char* kWatchdogCount = "T 1125000\r\n";
constexpr int kWaitMs = 5000;

// LPC2148: eight sectors of 4 KiB, then 32 KiB ones.
uint32_t SectorStart(int sector) {
    return sector < 8 ? static_cast<uint32_t>(sector) * kBlock
                      : 8 * kBlock + static_cast<uint32_t>(sector - 8) * 32 * 1024;
}

// What a step of an ISP session does to a sector.
enum class Op {
    Erase,
    WriteFactoryCode,  // the first 4 KiB the factory program had there
    WriteOtherCode,    // 4 KiB of different code
    WriteNewVectors,   // sector 0 of a new program: valid vectors, build kNewBuild
    // Sector 0 of the factory program with its eight vector words erased and a checksum
    // that makes them valid, as a programmer makes of an image without vectors.
    WriteErasedVectors,
};

struct Step {
    Op op;
    int sector;
};

enum class Entry { PowerUp, WatchdogRestart, Go };

const char* EntryName(Entry entry) {
    switch (entry) {
        case Entry::PowerUp:
            return "PowerUp";
        case Entry::WatchdogRestart:
            return "WatchdogRestart";
        case Entry::Go:
            return "Go";
    }
    return "";
}

sim::Options FactoryUnit(bool resident) {
    sim::Options options;
    options.identity.build = kFactoryBuild;
    options.switchOverMs = 50;
    options.residentBootLoader = resident;
    return options;
}

// A unit that starts with its factory program, and the far end of its line.
class Bench {
public:
    explicit Bench(sim::Options options) : m_unit(std::move(options)) {}

    ::testing::AssertionResult Start() {
        if (!m_unit.Start()) {
            return ::testing::AssertionFailure() << m_unit.Error();
        }
        m_factory = m_unit.ReadFlash();
        return ::testing::AssertionResult(peer.Open(m_unit.DevicePath()));
    }

    // From the running firmware into the ISP boot loader, synchronised and unlocked;
    // through the resident boot loader, with its watchdog running, when the unit has one.
    void EnterIsp() {
        peer.Write("\r\nFLASHSTARTUPDATE\r\n");
        if (m_unit.Sim().GetOptions().residentBootLoader) {
            ASSERT_TRUE(m_unit.WaitForMode(sim::Mode::ResidentBootLoader, kWaitMs));
            ASSERT_EQ(peer.Exchange(kWatchdogCount, 1), "OK\r\n");
            peer.Write("G 10356\r\n");
        }
        ASSERT_TRUE(m_unit.WaitForMode(sim::Mode::IspBootLoader, kWaitMs));
        ASSERT_TRUE(peer.SyncIsp());
        ASSERT_EQ(peer.Command("U 23130"), "0");
    }

    void Apply(const Step& step) {
        std::string s = std::to_string(step.sector);
        if (step.op == Op::Erase) {
            ASSERT_EQ(peer.Command("P " + s + " " + s), "0");
            ASSERT_EQ(peer.Command("E " + s + " " + s), "0");
            return;
        }
        ASSERT_TRUE(peer.WriteRam(Content(step)));
        ASSERT_EQ(peer.PrepareAndCopy(step.sector, step.sector, SectorStart(step.sector), kBlock),
                  "0");
    }

    void ApplyAll(const std::vector<Step>& steps) {
        for (const Step& step : steps) {
            ASSERT_NO_FATAL_FAILURE(Apply(step));
        }
    }

    SimulatedInstrument& Unit() { return m_unit; }
    Peer peer;

private:
    std::vector<uint8_t> Content(const Step& step) const {
        switch (step.op) {
            case Op::WriteFactoryCode: {
                auto begin = m_factory.begin() + SectorStart(step.sector);
                return std::vector<uint8_t>(begin, begin + kBlock);
            }
            case Op::WriteNewVectors:
                return simtest::ProgramWithMarker(kBlock, "4.0", kNewBuild);
            case Op::WriteErasedVectors: {
                std::vector<uint8_t> block(m_factory.begin(), m_factory.begin() + kBlock);
                std::fill(block.begin(), block.begin() + 32, 0xFF);
                std::fill(block.begin() + 20, block.begin() + 24, 0x00);
                const uint32_t checksum = 0u - sim::VectorSum(block.data());
                for (int i = 0; i < 4; ++i) {
                    block[20 + i] = static_cast<uint8_t>(checksum >> (8 * i));
                }
                return block;
            }
            case Op::WriteOtherCode:
            case Op::Erase:  // writes nothing: Apply erases without asking
                break;
        }
        return simtest::Pattern(kBlock, static_cast<uint32_t>(step.sector) + 100);
    }

    SimulatedInstrument m_unit;
    std::vector<uint8_t> m_factory;
};

// Checks from the far end and from the record that the unit is in `mode` after the
// last mode change; `build` is what the firmware must report.
void ExpectBooted(SimulatedInstrument& unit, Peer& peer, sim::Mode mode, int build) {
    ASSERT_TRUE(unit.WaitForMode(mode, kWaitMs))
        << "now " << sim::ModeName(unit.Sim().CurrentMode());
    auto modes = unit.Record().OfType("mode");
    ASSERT_FALSE(modes.empty());
    std::string reason = modes.back().Text("reason");
    switch (mode) {
        case sim::Mode::Firmware:
            EXPECT_EQ(peer.Exchange("BUILD?\n", 1), "B" + std::to_string(build) + "\r\n");
            break;
        case sim::Mode::Halted:
            EXPECT_TRUE(reason.find("valid vectors over code erased or rewritten") !=
                            std::string::npos ||
                        reason.find("erased reset vector") != std::string::npos)
                << reason;
            peer.Write("?");
            peer.Write("*IDN?\r\n");
            EXPECT_EQ(peer.ReadQuiet(200), "");
            break;
        case sim::Mode::IspBootLoader:
            EXPECT_NE(reason.find("no valid vectors"), std::string::npos) << reason;
            EXPECT_EQ(peer.Exchange("?", 1), "Synchronized\r\n");
            break;
        // A start from flash ends in one of the three above.
        case sim::Mode::Off:
        case sim::Mode::SwitchingOver:
        case sim::Mode::ResidentBootLoader:
            FAIL() << "no such outcome of a start";
    }
}

struct BootCase {
    const char* name;
    std::vector<Step> session;
    Entry entry;
    sim::Mode expected;
    int build;  // reported by the firmware when it runs
};

void PrintTo(const BootCase& c, std::ostream* out) {
    *out << c.name << " then " << EntryName(c.entry);
}

class BootModel : public ::testing::TestWithParam<BootCase> {};

TEST_P(BootModel, StartsWhatTheFlashHolds) {
    const BootCase& c = GetParam();
    Bench bench(FactoryUnit(c.entry == Entry::WatchdogRestart));
    ASSERT_TRUE(bench.Start());
    SimulatedInstrument& unit = bench.Unit();
    ASSERT_NO_FATAL_FAILURE(bench.EnterIsp());
    ASSERT_NO_FATAL_FAILURE(bench.ApplyAll(c.session));
    std::size_t modeChanges = unit.Record().OfType("mode").size();
    switch (c.entry) {
        case Entry::PowerUp:
            unit.PowerCycle();
            break;
        case Entry::WatchdogRestart:
            ASSERT_TRUE(unit.WaitForEvent("watchdog", kWaitMs));
            break;
        case Entry::Go:
            ASSERT_EQ(bench.peer.Command("G 0 A"), "0");
            break;
    }
    ASSERT_TRUE(unit.WaitForEvent("mode", kWaitMs, modeChanges + 1));
    ExpectBooted(unit, bench.peer, c.expected, c.build);
}

constexpr Step kErase0{Op::Erase, 0};
constexpr Step kErase1{Op::Erase, 1};
constexpr Step kOtherCode1{Op::WriteOtherCode, 1};
constexpr Step kNewVectors0{Op::WriteNewVectors, 0};

std::vector<BootCase> BootCases() {
    using sim::Mode;
    std::vector<BootCase> cases;
    for (Entry entry : {Entry::PowerUp, Entry::WatchdogRestart, Entry::Go}) {
        cases.push_back({"Untouched", {}, entry, Mode::Firmware, kFactoryBuild});
        cases.push_back({"Sector1ErasedUnderOldVectors", {kErase1}, entry, Mode::Halted, 0});
        cases.push_back({"Sector0ErasedFirstThenSector1Rewritten",
                         {kErase0, kErase1, kOtherCode1},
                         entry,
                         Mode::IspBootLoader,
                         0});
    }
    const BootCase more[] = {
        {"Sector1RewrittenWithOtherCode", {kErase1, kOtherCode1}, Entry::PowerUp, Mode::Halted, 0},
        {"Sector1RewrittenWithTheSameCode",
         {kErase1, {Op::WriteFactoryCode, 1}},
         Entry::PowerUp,
         Mode::Firmware,
         kFactoryBuild},
        {"VectorsWrittenBeforeTheirCode",
         {kErase0, kNewVectors0, kErase1, kOtherCode1},
         Entry::PowerUp,
         Mode::Halted,
         0},
        {"ErasedVectorsMadeValidByTheirChecksum",
         {kErase0, {Op::WriteErasedVectors, 0}},
         Entry::PowerUp,
         Mode::Halted,
         0},
        {"CodeWrittenBeforeItsVectors",
         {kErase1, kOtherCode1, kErase0, kNewVectors0},
         Entry::PowerUp,
         Mode::Firmware,
         kNewBuild},
        // Sector 9 (64 KiB on) lies beyond the factory program: blank when its vectors
        // were written, so outside the program.
        {"ASectorOutsideTheProgramWritten",
         {{Op::WriteOtherCode, 9}},
         Entry::PowerUp,
         Mode::Firmware,
         kFactoryBuild},
    };
    cases.insert(cases.end(), std::begin(more), std::end(more));
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Sessions, BootModel, ::testing::ValuesIn(BootCases()),
                         [](const ::testing::TestParamInfo<BootCase>& param) {
                             return std::string(param.param.name) + "_" +
                                    EntryName(param.param.entry);
                         });

// A second simulator on the same flash file, as after a restart of zanfer-sim.
sim::Options SameFlash(const SimulatedInstrument& first) {
    sim::Options options = FactoryUnit(false);
    options.flashPath = first.FlashPath();
    return options;
}

TEST(SimBootTest, TheVerdictSurvivesARestartOnTheSameFlashFile) {
    struct Case {
        const char* name;
        std::vector<Step> session;
        sim::Mode expected;
        int build;
    };
    const Case cases[] = {
        {"hangs", {kErase1}, sim::Mode::Halted, 0},
        {"runs the new program",
         {kErase1, kOtherCode1, kErase0, kNewVectors0},
         sim::Mode::Firmware,
         kNewBuild},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench(FactoryUnit(false));
        ASSERT_TRUE(bench.Start());
        ASSERT_NO_FATAL_FAILURE(bench.EnterIsp());
        ASSERT_NO_FATAL_FAILURE(bench.ApplyAll(c.session));
        bench.Unit().Stop();
        auto flash = bench.Unit().ReadFlash();

        SimulatedInstrument again(SameFlash(bench.Unit()));
        ASSERT_TRUE(again.Start()) << again.Error();
        Peer peer;
        ASSERT_TRUE(peer.Open(again.DevicePath()));
        ExpectBooted(again, peer, c.expected, c.build);
        // The flash file is still the raw flash and nothing else.
        EXPECT_EQ(again.ReadFlash(), flash);
    }
}

// A flash file made by hand or by an older simulator has no program file beside it: its
// vectors count as written for what it holds.
TEST(SimBootTest, AFlashFileWithoutItsProgramFileCountsAsIntact) {
    Bench bench(FactoryUnit(false));
    ASSERT_TRUE(bench.Start());
    ASSERT_NO_FATAL_FAILURE(bench.EnterIsp());
    ASSERT_NO_FATAL_FAILURE(bench.Apply(kErase1));  // would hang
    bench.Unit().Stop();
    std::string programFile = sim::ProgramSnapshotPath(bench.Unit().FlashPath());
    ASSERT_EQ(::unlink(programFile.c_str()), 0);

    SimulatedInstrument again(SameFlash(bench.Unit()));
    ASSERT_TRUE(again.Start()) << again.Error();
    Peer peer;
    ASSERT_TRUE(peer.Open(again.DevicePath()));
    ExpectBooted(again, peer, sim::Mode::Firmware, kFactoryBuild);
    EXPECT_EQ(::access(programFile.c_str(), F_OK), 0);  // written anew
}

TEST(SimBootTest, AnUnreadableProgramFileIsRefused) {
    SimulatedInstrument unit(FactoryUnit(false));
    std::ofstream(sim::ProgramSnapshotPath(unit.FlashPath())) << "zanfer-sim program 1\n0 12\n";
    std::ofstream(unit.FlashPath(), std::ios::binary)
        << std::string(500 * 1024, static_cast<char>(0xFF));
    EXPECT_FALSE(unit.Start());
    EXPECT_NE(unit.Error().find(".program"), std::string::npos) << unit.Error();
}

// A record that is there but cannot be read is no missing record: the unit is not
// started on a guess, and the system's reason is told.
TEST(SimBootTest, AProgramFileThatCannotBeReadIsRefusedWithTheReason) {
    SimulatedInstrument unit(FactoryUnit(false));
    const std::string programFile = sim::ProgramSnapshotPath(unit.FlashPath());
    ASSERT_EQ(::mkdir(programFile.c_str(), 0700), 0);
    std::ofstream(unit.FlashPath(), std::ios::binary)
        << std::string(500 * 1024, static_cast<char>(0xFF));
    EXPECT_FALSE(unit.Start());
    EXPECT_NE(unit.Error().find("cannot read " + programFile + ": Is a directory"),
              std::string::npos)
        << unit.Error();
}

// An update that erased sector 1 under the old vectors and was cut right there: after a
// power cycle, or a restart of the simulator after a pulled cable, the unit hangs. The
// cut is aimed with the record's count of received bytes.
TEST(SimBootTest, ACutRightAfterSector1WasErasedLeavesAUnitThatHangs) {
    auto session = [](Bench& bench) {
        ASSERT_NO_FATAL_FAILURE(bench.EnterIsp());
        ASSERT_EQ(bench.peer.Command("P 1 1"), "0");
        bench.peer.Write("E 1 1\r\n");
    };
    Bench dry(FactoryUnit(false));
    ASSERT_TRUE(dry.Start());
    ASSERT_NO_FATAL_FAILURE(session(dry));
    ASSERT_TRUE(dry.Unit().WaitForEvent("erased", kWaitMs));
    long long cutAt = dry.Unit().Record().OfType("erased").at(0).Number("rx");

    for (bool cable : {false, true}) {
        SCOPED_TRACE(cable ? "cable pulled" : "power lost");
        sim::Options options = FactoryUnit(false);
        (cable ? options.faults.hangUpAfterBytesReceived
               : options.faults.powerLossAfterBytesReceived) = cutAt;
        Bench cut(options);
        ASSERT_TRUE(cut.Start());
        ASSERT_NO_FATAL_FAILURE(session(cut));
        ASSERT_TRUE(cut.Unit().WaitForEvent("fault", kWaitMs));
        ASSERT_EQ(cut.Unit().Record().OfType("erased").size(), 1u);
        if (!cable) {
            cut.Unit().PowerCycle();
            ExpectBooted(cut.Unit(), cut.peer, sim::Mode::Halted, 0);
            continue;
        }
        cut.Unit().Stop();
        SimulatedInstrument again(SameFlash(cut.Unit()));
        ASSERT_TRUE(again.Start()) << again.Error();
        Peer peer;
        ASSERT_TRUE(peer.Open(again.DevicePath()));
        ExpectBooted(again, peer, sim::Mode::Halted, 0);
    }
}

}  // namespace
