// What zanfer-update checks in an --image file beyond its records, end to end against a
// simulated unit (zanfer-sim): an image that would switch on the chip's code read
// protection is refused before any byte is sent unless --allow-code-protection; a unit
// whose chip is already protected is told as such; records written over earlier ones
// are programmed with a notice. This build trusts no signing key, and says so.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/cli/CliRunner.h"
#include "tests/cli/HexText.h"
#include "tests/support/SimFixture.h"

using clitest::CliResult;
using clitest::RunCli;
using testsupport::SimulatorProcess;

namespace {

bool Has(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

// The small image with records put in before its start address and end records.
std::string ImageWith(const std::vector<std::string>& records) {
    std::string text = clitest::SmallImage("ZVER=9.1.2;ZBUILD=700;");
    size_t start = text.find(clitest::HexRecord(5, 0, {0, 0, 0, 0}));
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        text.insert(start, *it + "\r\n");
    }
    return text;
}

// The little-endian word at 0x1FC, where the chip reads its code read protection.
std::string ProtectionWord(uint32_t word) {
    return clitest::HexRecord(0, 0x1FC,
                              {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                               static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24)});
}

struct ImageChecks : ::testing::Test {
    static void SetUpTestSuite() { setenv("ZANFER_SIM", ZANFER_SIM_PATH, 0); }

    void SetUp() override {
        char name[] = "/tmp/zanfer-image-checks-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        m_folder = name;
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }

    std::unique_ptr<SimulatorProcess> Sim(std::vector<std::string> args = {}) {
        args.insert(args.end(), {"--baud", "115200"});
        auto sim = std::make_unique<SimulatorProcess>(std::move(args));
        EXPECT_TRUE(sim->Start());
        return sim;
    }
    std::string WriteFile(const std::string& name, const std::string& content) {
        std::string path = m_folder + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    std::string m_folder;
};

}  // namespace

TEST_F(ImageChecks, CodeProtectionIsRefusedUnlessAllowed) {
    const struct {
        uint32_t word;
        const char* name;
        const char* effect;  // a piece of what it would do to the unit
    } cases[] = {
        {0x12345678, "CRP1 (0x12345678)", "refuse to compare the flash"},
        {0x87654321, "CRP2 (0x87654321)", "erase sector 0 on its own"},
        {0x43218765, "CRP3 (0x43218765)", "nothing from outside can reach the unit again"},
        {0x4E697370, "NO_ISP (0x4E697370)", "boot pin no longer reaches the ISP boot loader"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string image = WriteFile("crp.hex", ImageWith({ProtectionWord(c.word)}));
        auto untouched = Sim();
        CliResult refused = RunCli({"--port", untouched->LinkPath(), "--image", image});
        EXPECT_EQ(refused.exitStatus, 2) << refused.err;
        EXPECT_TRUE(Has(refused.err, image + " switches on code read protection " + c.name +
                                         " with its word at 0x000001FC"))
            << refused.err;
        EXPECT_TRUE(Has(refused.err, c.effect)) << refused.err;
        EXPECT_TRUE(Has(refused.err, "nothing was sent to any instrument")) << refused.err;
        CliResult info = RunCli({"--port", untouched->LinkPath(), "--info", "--image", image});
        EXPECT_EQ(info.exitStatus, 2) << info.err;
        ASSERT_TRUE(untouched->Stop());
        const testsupport::SimRecord record = untouched->Record();
        const sim::Event* summary = record.Summary();
        ASSERT_NE(summary, nullptr);
        EXPECT_EQ(summary->Number("bytes_in"), 0);

        auto sim = Sim();
        CliResult allowed = RunCli({"--port", sim->LinkPath(), "--image", image,
                                    "--allow-code-protection", "--bypass-bootloader-check"});
        EXPECT_EQ(allowed.exitStatus, 0) << allowed.err;
        EXPECT_TRUE(Has(allowed.err, "Warning: " + image + " switches on code read protection "))
            << allowed.err;
        EXPECT_TRUE(Has(allowed.err, "It goes on, as --allow-code-protection asks."))
            << allowed.err;
        ASSERT_TRUE(sim->Stop());
        std::vector<uint8_t> flash = sim->ReadFlash();
        ASSERT_GE(flash.size(), 0x200u);
        EXPECT_EQ(flash[0x1FC] | flash[0x1FD] << 8 | flash[0x1FE] << 16 |
                      static_cast<uint32_t>(flash[0x1FF]) << 24,
                  c.word);
    }
}

TEST_F(ImageChecks, AnEraseRefusedWithStatus19IsToldAsCodeProtection) {
    auto sim = Sim({"--fault", "code-protected"});
    CliResult r = RunCli({"--port", sim->LinkPath(), "--bypass-bootloader-check", "--json"});
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    EXPECT_TRUE(Has(r.out,
                    "code read protection switched on (boot loader status 19, "
                    "CODE_READ_PROTECTION_ENABLED)"))
        << r.out;
    EXPECT_TRUE(Has(r.out, R"("outcome":4883)")) << r.out;  // erase refused (0x1300) + 19
}

TEST_F(ImageChecks, RecordsWrittenOverEarlierOnesAreProgrammedWithANotice) {
    // The small image's line 2 holds its first 32 bytes; a record at its end writes a
    // version word over the last two.
    std::string image = WriteFile("overlap.hex", ImageWith({clitest::HexData(0x1E, "\x05\x02")}));
    const std::string notice = image + ":6: writes 0x0000001E..0x0000001F over what line 2 wrote";
    auto sim = Sim();
    CliResult info = RunCli({"--port", sim->LinkPath(), "--info", "--image", image, "--json"});
    EXPECT_EQ(info.exitStatus, 0) << info.err;
    EXPECT_TRUE(Has(info.err, "Notice: " + notice)) << info.err;
    EXPECT_TRUE(Has(info.out,
                    "\"notices\":[\"Notice: this program trusts no signing key, so "
                    "images are not signature-checked.\",\"Notice: " +
                        notice))
        << info.out;
    EXPECT_TRUE(Has(info.out, R"("signature":{"state":"not-checked")")) << info.out;

    CliResult r =
        RunCli({"--port", sim->LinkPath(), "--image", image, "--bypass-bootloader-check"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(Has(r.err, "Notice: " + notice)) << r.err;
    ASSERT_TRUE(sim->Stop());
    std::vector<uint8_t> flash = sim->ReadFlash();
    ASSERT_GE(flash.size(), 0x20u);
    EXPECT_EQ(flash[0x1E], 0x05);
    EXPECT_EQ(flash[0x1F], 0x02);
}
