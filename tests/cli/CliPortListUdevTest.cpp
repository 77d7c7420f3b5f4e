// zanfer-update --list against USB serial adapters and a built-in UART described as the
// kernel and udev present them, in umockdev's test bed (which the program inherits).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "tests/cli/CliRunner.h"
#include "tests/support/UdevTestbed.h"

using clitest::CliResult;
using clitest::RunCli;
using testsupport::UdevTestbed;

namespace {

// Shorter than RunCli's default of 120 s. A program that hangs is killed at this point and returns
// status -1, which fails the status check in the test.
constexpr int kListTimeoutMs = 30000;

// Each test gets a fresh fixture and so a test bed of its own, filled before the program starts
// and kept until the test is over.
class CliPortListUdev : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so without the preload
        // library nothing is compared with the ports of the real machine.
        ASSERT_TRUE(UdevTestbed::IsPreloaded())
            << "needs umockdev's preload library: run it through ctest or umockdev-wrapper";
        for (const char* file :
             {testsupport::kBuiltInSerial, testsupport::kXhciController, testsupport::kFt232r,
              testsupport::kCp2102, testsupport::kCdcAcm}) {
            std::string error;
            // Stopping at the first description that cannot be added shows the cause, where a
            // shorter listing would only show the effect.
            ASSERT_TRUE(m_bed.Add(file, error)) << error;
        }
    }

    // Only the bed's ports: extra ports named by the caller's environment would follow.
    static CliResult List(std::vector<std::string> args) {
        args.insert(args.begin(), "--list");
        return RunCli(args, {"ZANFER_UPDATE_PORTS="}, kListTimeoutMs);
    }

    UdevTestbed m_bed;
};

// The line of the listing that shows a port, found by its device path.
std::string LineOf(const std::string& listing, const std::string& devicePath) {
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        // The space in front makes the path start a word, so a longer text that merely ends in it
        // does not match. A path in the very first column would not be found either.
        if (line.find(" " + devicePath) != std::string::npos) {
            return line;
        }
    }
    // Empty means not listed; searches in it then find nothing, which fails the checks for an
    // identity.
    return {};
}

// The ids are compared as text, so their form counts: four hexadecimal digits in lower case, 10c4
// and not 10C4.
struct Identity {
    const char* name;
    const char* vendor;
    const char* product;
    const char* serial;
    const char* manufacturerText;
    const char* productText;
};

// Kept in the order of the listing, because the JSON test pairs these entries with the ports by
// index.
const Identity kAdapters[] = {
    {"ttyACM0", "0483", "5740", "206A35A05453", "STMicroelectronics", "STM32 Virtual ComPort"},
    {"ttyUSB0", "0403", "6001", "A10K5XQ2", "FTDI", "FT232R USB UART"},
    {"ttyUSB1", "10c4", "ea60", "0001", "Silicon Labs", "CP2102 USB to UART Bridge Controller"},
};

TEST_F(CliPortListUdev, TextShowsEachAdaptersIdentityAndNoneForTheUart) {
    CliResult result = List({});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    for (const Identity& port : kAdapters) {
        std::string line = LineOf(result.out, std::string("/dev/") + port.name);
        SCOPED_TRACE(result.out);
        EXPECT_NE(line.find(std::string(port.vendor) + ":" + port.product), std::string::npos);
        for (const char* text : {port.serial, port.manufacturerText, port.productText}) {
            EXPECT_NE(line.find(text), std::string::npos) << text;
        }
    }
    std::string uart = LineOf(result.out, "/dev/ttyS0");
    // Has to come first: an empty line would pass the next check without showing anything about
    // the UART.
    ASSERT_FALSE(uart.empty()) << result.out;
    EXPECT_EQ(uart.find("USB"), std::string::npos) << uart;
    // In natural order, with neither the empty ttyS1 nor the virtual console tty1.
    EXPECT_LT(result.out.find("/dev/ttyACM0"), result.out.find("/dev/ttyS0"));
    // Compares the offsets of first occurrences. A missing path would give npos, the largest
    // value, and could pass on the right-hand side; the checks above have already looked for each
    // of these paths.
    EXPECT_LT(result.out.find("/dev/ttyS0"), result.out.find("/dev/ttyUSB0"));
    EXPECT_LT(result.out.find("/dev/ttyUSB0"), result.out.find("/dev/ttyUSB1"));
    EXPECT_EQ(result.out.find("/dev/ttyS1"), std::string::npos);
    EXPECT_EQ(result.out.find("/dev/tty1"), std::string::npos);
}

TEST_F(CliPortListUdev, JsonGivesEachAdaptersIdentityAndNoneForTheUart) {
    CliResult result = List({"--json"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    // With exceptions turned off, text that is not JSON gives a discarded value, so the test can
    // fail with the output shown.
    nlohmann::json document = nlohmann::json::parse(result.out, nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << result.out;
    const nlohmann::json& ports = document["ports"];
    // Three adapters and the UART. Fatal, because the fixed indexes 0 to 3 below must exist.
    ASSERT_EQ(ports.size(), 4u) << result.out;

    EXPECT_EQ(ports[1]["name"], "ttyS0");
    EXPECT_EQ(ports[1]["device"], "/dev/ttyS0");
    // The key has to be absent, not present with an empty value.
    EXPECT_FALSE(ports[1].contains("usb_vendor")) << ports[1];
    // Leaves out index 1, the UART, which sorts between ttyACM0 and ttyUSB0.
    const nlohmann::json* adapters[] = {&ports[0], &ports[2], &ports[3]};
    for (std::size_t i = 0; i < std::size(kAdapters); ++i) {
        const Identity& want = kAdapters[i];
        const nlohmann::json& port = *adapters[i];
        SCOPED_TRACE(port.dump());
        EXPECT_EQ(port["name"], want.name);
        EXPECT_EQ(port["device"], std::string("/dev/") + want.name);
        EXPECT_EQ(port["usb_vendor"], want.vendor);
        EXPECT_EQ(port["usb_product"], want.product);
        EXPECT_EQ(port["usb_serial"], want.serial);
        EXPECT_EQ(port["manufacturer"], want.manufacturerText);
        EXPECT_EQ(port["product"], want.productText);
    }
}

}  // namespace
