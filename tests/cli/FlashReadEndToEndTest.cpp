// Reading a unit's flash with the built zanfer-update against zanfer-sim in a child
// process (unpaced: the whole flash at 38400 baud would take minutes): --read byte for
// byte against the simulator's flash file, --backup before an update and programmed
// back, --verify, a file that cannot be written, a read cut by power loss.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "isp/IspHex.h"
#include "isp/IspHexWriter.h"
#include "platform/FileIo.h"
#include "tests/cli/CliRunner.h"
#include "tests/cli/HexText.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/SimFixture.h"
#include "trust/Crypto.h"

using clitest::CliResult;
using clitest::RunCli;
using testsupport::SimulatorProcess;
using Json = nlohmann::json;

namespace {

constexpr const char* kMarker = "ZVER=9.1.2;ZBUILD=700;";
// In its boot loader the chip shows its boot block's interrupt vectors over the flash's
// first 64 bytes: a read cannot see the unit's own, and the file starts after them.
constexpr uint32_t kFirstReadable = 64;
constexpr int kModeWaitMs = 20000;

bool Has(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

std::string FileText(const std::string& path) {
    std::string text;
    std::error_code error;
    platform::ReadWholeFile(path, text, error);
    return text;
}

// The bytes an Intel HEX file holds from its first record's address, and that address.
std::vector<uint8_t> HexFileBytes(const std::string& path, uint32_t& address) {
    const std::string text = FileText(path);
    IspFlatImage image;
    if (text.size() < 7 || !IspConvertHexText(text, image).IsOk()) {
        return {};
    }
    const uint32_t first =
        image.base + static_cast<uint32_t>(std::stoul(text.substr(3, 4), nullptr, 16));
    address = first;
    return {image.bytes.begin() + (first - image.base), image.bytes.begin() + image.size};
}

std::vector<uint8_t> Stretch(const std::vector<uint8_t>& bytes, uint32_t from, uint32_t to) {
    return {bytes.begin() + from, bytes.begin() + to};
}

Json PortOf(const CliResult& r) {
    const Json document = Json::parse(r.out, nullptr, false);
    if (document.is_discarded() || !document.contains("ports") || document["ports"].empty()) {
        return Json::object();
    }
    return document["ports"][0];
}

struct FlashEndToEnd : ::testing::Test {
    static void SetUpTestSuite() { setenv("ZANFER_SIM", ZANFER_SIM_PATH, 0); }

    std::unique_ptr<SimulatorProcess> Sim(std::vector<std::string> args = {}) {
        auto sim = std::make_unique<SimulatorProcess>(std::move(args));
        EXPECT_TRUE(sim->Start());
        return sim;
    }
    std::string Path(const std::string& name) const { return folder.Path() + "/" + name; }

    // The simulator's last change of mode went to its firmware, within a bounded wait:
    // the Go that ends a run is followed by the chip's start.
    static bool RunsFirmware(const SimulatorProcess& sim) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kModeWaitMs);
        for (;;) {
            auto modes = sim.Record().OfType("mode");
            if (!modes.empty() && modes.back().Text("to") == "firmware") {
                return true;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    testsupport::ScratchFolder folder;
};

// The whole flash: the file holds the simulator's flash file byte for byte, the flash is
// unchanged, nothing was erased or written, and the unit runs its firmware again.
TEST_F(FlashEndToEnd, ReadingTheWholeFlashGivesItByteForByte) {
    auto sim = Sim();
    const std::vector<uint8_t> before = sim->ReadFlash();
    ASSERT_FALSE(before.empty());
    const std::string out = Path("unit.hex");
    CliResult r = RunCli({"--port", sim->LinkPath(), "--read", out, "--json", "--no-history"});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;

    uint32_t address = 1;
    EXPECT_EQ(HexFileBytes(out, address),
              Stretch(before, kFirstReadable, static_cast<uint32_t>(before.size())));
    EXPECT_EQ(address, kFirstReadable);
    EXPECT_EQ(sim->ReadFlash(), before);
    const auto record = sim->Record();
    EXPECT_TRUE(record.OfType("erased").empty());
    EXPECT_TRUE(record.OfType("copied").empty());
    EXPECT_TRUE(RunsFirmware(*sim));

    const Json port = PortOf(r);
    EXPECT_EQ(port.value("result", ""), "read") << r.out;
    const Json& file = port["flash_file"];
    ASSERT_TRUE(file.is_object()) << r.out;
    EXPECT_EQ(file.value("purpose", ""), "read");
    EXPECT_EQ(file.value("file", ""), out);
    EXPECT_EQ(file.value("address", 0u), kFirstReadable);
    EXPECT_EQ(file.value("flash_bytes", 0u), before.size() - kFirstReadable);
    EXPECT_TRUE(Has(r.err, "the interrupt vectors, cannot be read")) << r.err;
    EXPECT_EQ(file.value("file_bytes", 0u), FileText(out).size());
    EXPECT_EQ(file.value("sha256", ""), trust::Sha256Hex(FileText(out)));
}

// A part of it, the unit found by its discovery: the first N bytes, and the result line
// names the file, the bytes and the digest.
TEST_F(FlashEndToEnd, ReadSizeReadsTheFlashFromItsStart) {
    auto sim = Sim();
    const std::vector<uint8_t> before = sim->ReadFlash();
    ASSERT_GT(before.size(), 0x2000u);
    const std::string out = Path("start.hex");
    CliResult r = RunCli({"--port", sim->LinkPath(), "--read", out, "--read-size", "8K",
                          "--bypass-bootloader-check", "--no-history"});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    uint32_t address = 1;
    EXPECT_EQ(HexFileBytes(out, address), Stretch(before, kFirstReadable, 0x2000));
    EXPECT_TRUE(Has(r.out, ": read " + out + " (8128 bytes of flash, SHA-256 " +
                               trust::Sha256Hex(FileText(out)) + ")"))
        << r.out;
    EXPECT_EQ(sim->ReadFlash(), before);
    EXPECT_TRUE(RunsFirmware(*sim));
}

// A backup before an update holds the old flash where the update erased it, from the
// first byte the boot loader shows of the unit's own, and the history names it with its
// digest. Programmed back as it is, it would leave the unit without vectors: that is
// refused before the unit is touched. With the old firmware's vector table in front of it
// (as that firmware's own file has it), it makes the unit run its old version again.
TEST_F(FlashEndToEnd, ABackupWithItsVectorsBringsTheOldVersionBack) {
    auto sim = Sim();
    const std::vector<uint8_t> old = sim->ReadFlash();
    const std::string image = folder.Write("new.hex", clitest::SmallImage(kMarker));
    const std::string backup = Path("old.hex");
    const std::string history = Path("history.jsonl");
    CliResult update = RunCli({"--port", sim->LinkPath(), "--image", image, "--backup", backup,
                               "--history-file", history, "--json"});
    ASSERT_EQ(update.exitStatus, 0) << update.out << update.err;
    const Json port = PortOf(update);
    EXPECT_EQ(port.value("result", ""), "programmed") << update.out;
    EXPECT_EQ(port["flash_file"].value("purpose", ""), "backup") << update.out;
    const std::string digest = trust::Sha256Hex(FileText(backup));
    EXPECT_EQ(port["flash_file"].value("sha256", ""), digest);

    uint32_t address = 0;
    const std::vector<uint8_t> saved = HexFileBytes(backup, address);
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(address, kFirstReadable);
    ASSERT_LE(kFirstReadable + saved.size(), old.size());
    EXPECT_EQ(saved,
              Stretch(old, kFirstReadable, kFirstReadable + static_cast<uint32_t>(saved.size())));
    EXPECT_NE(sim->ReadFlash(), old);

    const Json record = Json::parse(FileText(history), nullptr, false);
    ASSERT_FALSE(record.is_discarded()) << FileText(history);
    EXPECT_EQ(record.value("backup_file", ""), backup);
    EXPECT_EQ(record.value("backup_sha256", ""), digest);
    CliResult shown = RunCli({"--history", "--history-file", history});
    EXPECT_TRUE(Has(shown.out, "backup " + backup + " (SHA-256 " + digest + ")")) << shown.out;

    const std::vector<uint8_t> updated = sim->ReadFlash();
    const std::size_t commands = sim->Record().Commands().size();
    CliResult bare =
        RunCli({"--port", sim->LinkPath(), "--image", backup, "--force", "--no-history"});
    EXPECT_EQ(bare.exitStatus, 2) << bare.out << bare.err;
    EXPECT_TRUE(Has(bare.err, "holds no interrupt vectors")) << bare.err;
    EXPECT_EQ(sim->Record().Commands().size(), commands);
    EXPECT_EQ(sim->ReadFlash(), updated);

    std::vector<uint8_t> whole = Stretch(old, 0, kFirstReadable);
    whole.insert(whole.end(), saved.begin(), saved.end());
    const std::string restored = folder.Write("restored.hex", IspFormatHex(0, whole));
    CliResult back = RunCli(
        {"--port", sim->LinkPath(), "--image", restored, "--force", "--no-history", "--json"});
    ASSERT_EQ(back.exitStatus, 0) << back.out << back.err;
    EXPECT_EQ(sim->ReadFlash(), old);
    ASSERT_TRUE(RunsFirmware(*sim));
    CliResult info = RunCli({"--port", sim->LinkPath(), "--info", "--json", "--no-history"});
    EXPECT_TRUE(Has(info.out, R"("version":"3.16.2")")) << info.out;
}

// A unit already at the image's build is left alone: nothing is read and no backup file
// is written, and the run says so.
TEST_F(FlashEndToEnd, AUnitLeftAloneWritesNoBackup) {
    auto sim = Sim({"--fault", "current-build"});
    const std::string backup = Path("old.hex");
    CliResult r = RunCli({"--port", sim->LinkPath(), "--backup", backup, "--no-history"});
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "No backup was written to " + backup)) << r.out;
    EXPECT_TRUE(folder.Empty());
}

std::size_t ReadCommands(const SimulatorProcess& sim) {
    std::size_t count = 0;
    for (const std::string& command : sim.Record().CommandsIn("isp")) {
        count += command.rfind("R ", 0) == 0 ? 1 : 0;
    }
    return count;
}

// --verify on a sound unit reads the image back and passes; on one whose flash changes a
// byte after the chip's own compare, it fails with its code and the first differing
// address, and the unit stays in its boot loader.
TEST_F(FlashEndToEnd, VerifyPassesOnASoundUnitAndNamesTheAddressOfADrift) {
    const std::string image = folder.Write("new.hex", clitest::SmallImage(kMarker));
    auto sound = Sim();
    CliResult passed = RunCli({"--port", sound->LinkPath(), "--image", image, "--verify",
                               "--bypass-bootloader-check", "--no-history", "--json"});
    ASSERT_EQ(passed.exitStatus, 0) << passed.out << passed.err;
    EXPECT_EQ(PortOf(passed).value("result", ""), "programmed");
    EXPECT_GT(ReadCommands(*sound), 0u);
    EXPECT_TRUE(RunsFirmware(*sound));

    auto drifting = Sim({"--fault", "flash-drift"});
    CliResult failed = RunCli({"--port", drifting->LinkPath(), "--image", image, "--verify",
                               "--bypass-bootloader-check", "--no-history", "--json"});
    EXPECT_EQ(failed.exitStatus, 1) << failed.out << failed.err;
    const Json port = PortOf(failed);
    EXPECT_EQ(port.value("result", ""), "failed") << failed.out;
    EXPECT_EQ(port.value("outcome", 0), 4109) << failed.out;
    EXPECT_TRUE(Has(failed.out, "first at address 0x")) << failed.out;
    EXPECT_TRUE(Has(failed.out, "waits in its boot loader")) << failed.out;
    const auto modes = drifting->Record().OfType("mode");
    ASSERT_FALSE(modes.empty());
    EXPECT_EQ(modes.back().Text("to"), "isp");
}

// A chip whose code read protection refuses Read Memory (status 19): the read, and the
// backup before an update, fail with the words for it before anything is erased, no file
// is written, and the unit is handed back to its firmware.
TEST_F(FlashEndToEnd, CodeReadProtectionRefusesTheReadBeforeAnythingIsErased) {
    for (const char* option : {"--read", "--backup"}) {
        SCOPED_TRACE(option);
        auto sim = Sim({"--fault", "code-protected"});
        const std::vector<uint8_t> before = sim->ReadFlash();
        CliResult r = RunCli(
            {"--port", sim->LinkPath(), option, Path("flash.hex"), "--no-history", "--json"});
        EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
        const Json port = PortOf(r);
        EXPECT_EQ(port.value("result", ""), "failed") << r.out;
        EXPECT_EQ(port.value("outcome", 0), 0x1800 + 19) << r.out;
        EXPECT_TRUE(Has(r.out, "code read protection refuses reading its flash")) << r.out;
        EXPECT_TRUE(sim->Record().OfType("erased").empty());
        EXPECT_EQ(sim->ReadFlash(), before);
        EXPECT_TRUE(folder.Empty());
        EXPECT_TRUE(RunsFirmware(*sim));
    }
}

// Ctrl-C in the middle of a read: the run ends as cancelled (130), no file is left, and
// the unit, taken into its boot loader, is handed back to its firmware. The line is paced, so that
// the read is still going when the signal comes.
TEST_F(FlashEndToEnd, ACancelledReadLeavesNoFileAndTheUnitRunning) {
    auto sim = Sim({"--baud", "38400"});
    clitest::CliProcess run({"--port", sim->LinkPath(), "--read", Path("unit.hex"),
                             "--bypass-bootloader-check", "--no-history", "--json"});
    ASSERT_TRUE(run.Start());
    // The first progress comes from the read itself, after the switch-over.
    ASSERT_TRUE(run.WaitForError("progress", 60000));
    run.Signal(SIGINT);
    CliResult r = run.Wait(60000);
    EXPECT_EQ(r.exitStatus, 130) << r.out << r.err;
    EXPECT_EQ(PortOf(r).value("result", ""), "cancelled") << r.out;
    EXPECT_TRUE(folder.Empty());
    EXPECT_GT(ReadCommands(*sim), 0u);
    EXPECT_TRUE(RunsFirmware(*sim));
}

struct UnwritableCase {
    const char* name;
    const char* option;
    const char* file;  // in the scratch folder, where "taken.hex" is a folder
};

class FlashFileRefused : public FlashEndToEnd,
                         public testing::WithParamInterface<UnwritableCase> {};

// Found before the unit is touched: exit status 2, one document with the reason, and
// nothing reached the simulator, whose flash is as it was.
TEST_P(FlashFileRefused, BeforeTheUnitIsTouched) {
    auto sim = Sim();
    const std::vector<uint8_t> before = sim->ReadFlash();
    std::error_code error;
    ASSERT_TRUE(platform::MakeFolders(Path("taken.hex"), error));
    const std::string file = Path(GetParam().file);
    CliResult r =
        RunCli({"--port", sim->LinkPath(), GetParam().option, file, "--json", "--no-history"});
    EXPECT_EQ(r.exitStatus, 2) << r.out << r.err;
    const Json document = Json::parse(r.out, nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << r.out;
    EXPECT_TRUE(Has(document.value("error", ""), "cannot be written")) << r.out;
    EXPECT_TRUE(document["ports"].empty());
    EXPECT_TRUE(sim->Record().Commands().empty());
    EXPECT_EQ(sim->ReadFlash(), before);
    EXPECT_EQ(folder.Entries(), std::set<std::string>{"taken.hex"});
}

INSTANTIATE_TEST_SUITE_P(
    Files, FlashFileRefused,
    testing::Values(UnwritableCase{"ReadIntoAMissingFolder", "--read", "gone/unit.hex"},
                    UnwritableCase{"ReadOverAFolder", "--read", "taken.hex"},
                    UnwritableCase{"BackupIntoAMissingFolder", "--backup", "gone/old.hex"}),
    [](const testing::TestParamInfo<UnwritableCase>& tested) {
        return std::string(tested.param.name);
    });

// The unit loses power in the middle of the read: the run fails in bounded time (the
// runner's own limit would show -1), and no file, whole or half, is left.
TEST_F(FlashEndToEnd, AReadCutByPowerLossEndsAndLeavesNoFile) {
    auto sim = Sim({"--power-loss-after", "3000"});
    const std::string out = Path("cut.hex");
    CliResult r = RunCli({"--port", sim->LinkPath(), "--read", out, "--json", "--no-history"});
    EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
    EXPECT_EQ(PortOf(r).value("result", ""), "failed") << r.out;
    const auto record = sim->Record();
    const auto faults = record.OfType("fault");
    ASSERT_FALSE(faults.empty());
    long long firstRead = -1;  // the bytes received when the first Read Memory came
    for (const sim::Event& event : record.OfType("command")) {
        if (event.Text("mode") == "isp" && event.Text("text").rfind("R ", 0) == 0) {
            firstRead = event.Number("rx");
            break;
        }
    }
    EXPECT_GE(firstRead, 0) << "the power went before the read began";
    EXPECT_LT(firstRead, faults.front().Number("rx"));
    EXPECT_TRUE(folder.Empty());
}

}  // namespace
