#include "platform/SerialDevice.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

#include "tests/support/PtyPair.h"

using platform::SerialDevice;
using testsupport::PtyPair;

namespace {

struct SerialDeviceTest : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(pty.IsValid());
        ASSERT_TRUE(device.Open(pty.SlavePath()));
        ASSERT_TRUE(device.Configure(38400));
    }
    PtyPair pty;
    SerialDevice device;
};

long ElapsedMs(std::chrono::steady_clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count());
}

}  // namespace

TEST_F(SerialDeviceTest, ReadReturnsWaitingDataWithoutWaitingForTheTimeout) {
    ASSERT_TRUE(pty.Send("OK\r\n"));
    char buffer[16];
    auto start = std::chrono::steady_clock::now();
    long got = device.Read(buffer, sizeof buffer, 5000);
    EXPECT_LT(ElapsedMs(start), 2000);
    ASSERT_EQ(got, 4);
    EXPECT_EQ(std::string(buffer, 4), "OK\r\n");
}

TEST_F(SerialDeviceTest, ReadWithNothingThereReturnsZeroAfterTheTimeout) {
    char buffer[16];
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(device.Read(buffer, sizeof buffer, 50), 0);
    EXPECT_GE(ElapsedMs(start), 45);
    EXPECT_FALSE(device.Gone());
}

TEST_F(SerialDeviceTest, BytesWaitingAndPurge) {
    ASSERT_TRUE(pty.Send("12345"));
    for (int i = 0; i < 100 && device.BytesWaiting() < 5; ++i) {
        char none;
        device.Read(&none, 0, 10);
    }
    EXPECT_EQ(device.BytesWaiting(), 5);
    EXPECT_TRUE(device.Purge());
    EXPECT_EQ(device.BytesWaiting(), 0);
    char buffer[8];
    EXPECT_EQ(device.Read(buffer, sizeof buffer, 20), 0);
}

TEST_F(SerialDeviceTest, WriteReachesTheFarEnd) {
    EXPECT_EQ(device.Write("?\r\n", 3), 3);
    EXPECT_EQ(pty.Receive(200), "?\r\n");
}

TEST_F(SerialDeviceTest, PeerHangingUpEndsReadWithAnErrorNotAnEndlessEmptyRead) {
    pty.HangUp();
    char buffer[8];
    EXPECT_EQ(device.Read(buffer, sizeof buffer, 1000), -1);
    EXPECT_TRUE(device.Gone());
    EXPECT_TRUE(platform::IsDeviceGoneError(device.LastError()));
    EXPECT_EQ(device.BytesWaiting(), -1);
}

TEST_F(SerialDeviceTest, ModemLinesOnAPseudoTerminalDoNoHarm) {
    EXPECT_TRUE(device.SetDtr(true));
    EXPECT_TRUE(device.SetRts(false));
    EXPECT_TRUE(device.SetDtr(false));
    EXPECT_TRUE(device.SetRts(true));
    EXPECT_EQ(device.Write("x", 1), 1);
    EXPECT_EQ(pty.Receive(200), "x");
}

TEST_F(SerialDeviceTest, SecondOpenerIsRefusedUntilTheFirstCloses) {
    SerialDevice second;
    EXPECT_FALSE(second.Open(pty.SlavePath()));
    EXPECT_EQ(second.LastError(), EBUSY);
    device.Close();
    EXPECT_TRUE(second.Open(pty.SlavePath()));
}

TEST(SerialDevice, OpeningAMissingPathGivesTheSystemErrorCode) {
    SerialDevice device;
    EXPECT_FALSE(device.Open("/dev/does-not-exist-zanfer"));
    EXPECT_EQ(device.LastError(), ENOENT);
    EXPECT_FALSE(device.IsOpen());
}

TEST(SerialDevice, NonStandardBaudRateIsRefused) {
    PtyPair pty;
    SerialDevice device;
    ASSERT_TRUE(device.Open(pty.SlavePath()));
    EXPECT_FALSE(device.Configure(12345));
    EXPECT_EQ(device.LastError(), EINVAL);
    EXPECT_TRUE(device.Configure(9600));
}
