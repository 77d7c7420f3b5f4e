// The serial-port transport on a real pseudo-terminal; the test plays the instrument on
// the master side. Also the line rule, which every transport follows.

#include "link/SerialRS232.h"

#include <gtest/gtest.h>
#include <termios.h>

#include <cerrno>

#include "link/Serial.h"

#include "platform/SerialDevice.h"
#include "tests/link/LinkTestSupport.h"
#include "tests/support/PtyPair.h"
#include "tests/support/SerialTraceCapture.h"

using linktest::ElapsedMs;
using linktest::LogCapture;
using linktest::WaitFor;
using testsupport::PtyPair;

namespace {

// Runs a CSerialRS232 over a pseudo-terminal whose master side the test holds. The fixture opens
// the slave side at 38400 baud before each of its tests, so what pty sends lands in the
// transport's input queue and what port writes comes back from pty.Receive. The log capture is
// declared ahead of the other members, so it already collects when SetUp opens the port and still
// does while the port is destroyed. One test does without the fixture because it has to trace the
// device calls from the open to the close.
struct SerialRS232Test : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(pty.IsValid());
        ASSERT_TRUE(port.OpenDevice(pty.SlavePath(), 38400));
    }
    // Sends from the instrument's side and waits until all of it is in the input queue.
    void Arrive(const std::string& bytes) {
        // Bytes still queued from before must not count as arrived. With one line feed left over
        // and "614\r" sent, the wait is for 1 + 4 = 5 bytes. Without the wait, a ReadLine(0) that
        // follows could find only part of the data.
        int before = port.GetInputCount();
        ASSERT_TRUE(pty.Send(bytes));
        ASSERT_TRUE(WaitFor(
            [&] { return port.GetInputCount() >= before + static_cast<int>(bytes.size()); }, 2000));
    }
    // Asks the master descriptor, which shows the settings the transport made on the slave side,
    // so the transport needs no accessor for its rate.
    speed_t LineSpeed() {
        termios tio{};
        tcgetattr(pty.MasterFd(), &tio);
        return cfgetospeed(&tio);
    }

    LogCapture log;
    PtyPair pty;
    CSerialRS232 port;
};

TEST_F(SerialRS232Test, OpenSetsTheRateAndLogsIt) {
    EXPECT_TRUE(port.IsOpen());
    EXPECT_EQ(port.GetLinkType(), 1);
    EXPECT_EQ(LineSpeed(), B38400);
    EXPECT_EQ(log.Count("COM port " + pty.SlavePath() + " opened at 38400 baud.\r\n"), 1);
}

TEST_F(SerialRS232Test, RateZeroMeansTheInstrumentRate) {
    PtyPair other;
    CSerialRS232 second;
    // A second pseudo-terminal is needed because the fixture's port is already open, and an open
    // on an open transport would ignore the rate.
    ASSERT_TRUE(second.OpenDevice(other.SlavePath(), 0));
    termios tio{};
    tcgetattr(other.MasterFd(), &tio);
    EXPECT_EQ(cfgetospeed(&tio), B38400);
    EXPECT_TRUE(log.Contains("COM port " + other.SlavePath() + " opened at 38400 baud.\r\n"));
}

TEST_F(SerialRS232Test, OpenOnAnOpenTransportChangesNothing) {
    // The call succeeds, but the 9600 is not applied. The single "opened at" line is the one from
    // SetUp.
    EXPECT_TRUE(port.OpenDevice(pty.SlavePath(), 9600));
    EXPECT_EQ(LineSpeed(), B38400);
    EXPECT_EQ(log.Count("opened at"), 1);
}

TEST_F(SerialRS232Test, OpenOfAMissingOrHeldPortFailsSilentlyAndKeepsTheNumber) {
    CSerialRS232 missing;
    EXPECT_FALSE(missing.Open(4711, 38400));
    // A failed open by number still records the number asked for, while a close sets it back to 0.
    EXPECT_EQ(missing.GetPortNumber(), 4711);
    EXPECT_FALSE(missing.OpenDevice("/dev/zanfer-no-such-port", 38400));
    EXPECT_EQ(missing.GetOpenError().fault, platform::SerialFault::Gone);
    EXPECT_EQ(missing.GetOpenError().code, std::errc::no_such_file_or_directory);

    // The system's reason stays with the transport (and its facade) for the caller.
    CSerialRS232 held;  // the fixture's transport holds the pseudo-terminal
    EXPECT_FALSE(held.OpenDevice(pty.SlavePath(), 38400));
    EXPECT_FALSE(held.IsOpen());
    EXPECT_EQ(held.GetOpenError().fault, platform::SerialFault::Held);
    EXPECT_EQ(held.GetOpenError().code, std::errc::device_or_resource_busy);
    CSerial facade;
    EXPECT_FALSE(facade.OpenDevice(pty.SlavePath(), 38400));
    // The facade creates a transport of its own for this open, so equal errors show that it passes
    // on both the fault and the system code.
    EXPECT_EQ(facade.GetOpenError(), held.GetOpenError());
    // The one line comes from SetUp; the four failed opens above added none.
    EXPECT_EQ(log.Count("opened at"), 1);
}

TEST_F(SerialRS232Test, OpenByCatalogNumberOpensThatEntrysDevice) {
    // The port has to be closed first: an open on an open transport returns true without looking
    // at its arguments, and the number would go untested.
    ASSERT_TRUE(port.Close());
    linktest::CatalogEntry entry(pty.SlavePath());
    ASSERT_GT(entry.Number(), 0);
    EXPECT_TRUE(port.Open(entry.Number(), 0));
    EXPECT_EQ(port.GetPortNumber(), entry.Number());
    EXPECT_TRUE(port.Close());
    EXPECT_EQ(port.GetPortNumber(), 0);
}

TEST_F(SerialRS232Test, CloseLogsOnlyWhenItClosesSomething) {
    EXPECT_TRUE(port.Close());
    // Closing a closed transport still returns true, so callers may close twice; only the log
    // tells the two calls apart.
    EXPECT_TRUE(port.Close());
    EXPECT_EQ(log.Count("COM port closed.\r\n"), 1);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.Write("X", 1), 0);
    EXPECT_FALSE(port.WriteByte('X'));
    // The port is free again, also for a reopen of the same object.
    EXPECT_TRUE(port.OpenDevice(pty.SlavePath(), 38400));
}

TEST_F(SerialRS232Test, ReadTakesNoMoreThanAskedAndReturnsAtOnceWhenEmpty) {
    char buffer[16];
    auto start = std::chrono::steady_clock::now();
    // The time-out of 2000 ms is not waited for: an empty queue gives 0 at once. The network
    // transport differs here and waits for the first byte.
    EXPECT_EQ(port.Read(buffer, sizeof buffer, 2000), 0);
    EXPECT_LT(ElapsedMs(start), 1000);

    Arrive("0123456789");
    EXPECT_EQ(port.Read(buffer, 1, 50), 1);
    EXPECT_EQ(buffer[0], '0');
    EXPECT_EQ(port.GetInputCount(), 9);
    // Asking for 16 with 9 waiting returns the 9 and does not hold out for a full buffer.
    EXPECT_EQ(port.Read(buffer, sizeof buffer, 50), 9);
    EXPECT_EQ(std::string(buffer, 9), "123456789");
}

TEST_F(SerialRS232Test, WriteReturnsTheCountGivenAndReachesTheInstrument) {
    EXPECT_EQ(port.Write("*IDN?\r\n", 7), 7);
    EXPECT_EQ(pty.Receive(200), "*IDN?\r\n");
    EXPECT_EQ(port.WriteString("SN?\n"), 4);
    EXPECT_EQ(pty.Receive(200), "SN?\n");
}

TEST_F(SerialRS232Test, PurgeDiscardsWaitingInputButNotTheCommandJustWritten) {
    Arrive("late reply\r\n");
    // The count is 2 + 12 + 2 = 16. Writing before the purge matters, since a purge that also
    // dropped output would take this command with it.
    EXPECT_EQ(port.WriteString("\r\nTERMINAL OFF\r\n"), 16);
    port.Purge();
    EXPECT_EQ(port.GetInputCount(), 0);
    EXPECT_EQ(port.ReadLine(0), "");
    EXPECT_EQ(pty.Receive(200), "\r\nTERMINAL OFF\r\n");
}

TEST_F(SerialRS232Test, ReadLineStopsAtTheCarriageReturnAndLeavesTheLineFeed) {
    Arrive("6800\r\n");
    EXPECT_EQ(port.ReadLine(500), "6800");
    // Of the six bytes, the line took "6800" and the carriage return, which leaves the line feed.
    EXPECT_EQ(port.GetInputCount(), 1);
    // The next line drops the waiting line feed.
    Arrive("614\r");
    EXPECT_EQ(port.ReadLine(500), "614");
}

// One input and the lines that successive reads must give. For "\r\nX\r" with the line feed as
// terminator, the carriage return ends one empty line, the line feed ends another, and then comes
// "X". With it off, "\r\n" gives one empty line, and the second read drops the line feed and finds
// nothing more.
struct LineCase {
    const char* arriving;
    bool lfEndsLine;
    std::vector<std::string> lines;  // successive ReadLine(0) results
};

TEST_F(SerialRS232Test, LineRuleWithLineFeedAsTerminatorOnAndOff) {
    const LineCase cases[] = {
        {"AB\nCD\rEF", false, {"ABCD", "EF", ""}},
        {"AB\nCD\rEF", true, {"AB", "CD", "EF", ""}},
        {"\r\n", false, {"", ""}},
        {"\r\nX\r", true, {"", "", "X"}},
        {"\x01\x7f\xff\r", false, {"\x01\x7f\xff"}},  // other bytes pass unchanged
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.arriving);
        // Starts each case with an empty queue, so that a case that fails halfway cannot pass its
        // bytes on to the next.
        port.Purge();
        port.SetLfEndsLine(c.lfEndsLine);
        EXPECT_EQ(port.GetLfEndsLine(), c.lfEndsLine);
        Arrive(c.arriving);
        for (const std::string& line : c.lines) {
            EXPECT_EQ(port.ReadLine(0), line);
        }
    }
}

TEST_F(SerialRS232Test, ReadLineWithTimeoutZeroDoesNotWaitForMore) {
    Arrive("PART");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port.ReadLine(0), "PART");
    // A negative time-out does not mean waiting forever; like 0, it returns at once.
    EXPECT_EQ(port.ReadLine(-1), "");
    EXPECT_LT(ElapsedMs(start), 500);
}

TEST_F(SerialRS232Test, ReadLineReturnsAPartialLineWhenTheTimeRunsOut) {
    Arrive("3.17");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port.ReadLine(150), "3.17");
    long elapsed = ElapsedMs(start);
    // The lower bound shows that the whole time was spent waiting for a terminator; the upper one
    // leaves room for a busy machine.
    EXPECT_GE(elapsed, 150);
    EXPECT_LT(elapsed, 2000);
}

TEST_F(SerialRS232Test, ReadLineGathersALineThatArrivesInPieces) {
    // The pause of 60 ms falls inside the line and well within the 1000 ms given to ReadLine, so
    // the first piece must be kept while the rest is awaited.
    std::thread instrument([&] {
        pty.Send("Zan");
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        pty.Send("fer\r\n");
    });
    EXPECT_EQ(port.ReadLine(1000), "Zanfer");
    instrument.join();
}

TEST_F(SerialRS232Test, AVanishedDeviceClosesTheTransportOnRead) {
    pty.HangUp();
    // A failed status query alone leaves the transport open.
    EXPECT_EQ(port.GetInputCount(), 0);
    EXPECT_TRUE(port.IsOpen());
    char buffer[4];
    // The failed read closes the transport itself, which is where the log line below comes from;
    // nobody calls Close here.
    EXPECT_EQ(port.Read(buffer, sizeof buffer, 50), 0);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(log.Count("COM port closed.\r\n"), 1);
    EXPECT_EQ(port.Write("X", 1), 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port.ReadLine(0), "");
    EXPECT_LT(ElapsedMs(start), 500);
}

TEST_F(SerialRS232Test, AVanishedDeviceClosesTheTransportOnWrite) {
    pty.HangUp();
    EXPECT_FALSE(port.WriteByte('?'));
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(log.Count("COM port closed.\r\n"), 1);
}

// The instrument's command interface keeps DTR and RTS raised for as long as the port
// is open, unlike the programmer's port.
TEST(SerialRS232Lines, OpenRaisesDtrAndRtsAfterTheSettings) {
    PtyPair pty;
    testsupport::SerialTraceCapture trace;
    {
        // The inner block destroys the port before the trace is compared, so that "close" is part
        // of it.
        CSerialRS232 port;
        ASSERT_TRUE(port.OpenDevice(pty.SlavePath(), 38400));
    }
    EXPECT_EQ(trace.Of(pty.SlavePath()),
              (std::vector<std::string>{"open", "configure 38400", "dtr 1", "rts 1", "close"}));
}

// A device that takes no more bytes holds a write for at most its bound in all, not a
// second per byte: 100 bytes would otherwise take 100 s.
TEST_F(SerialRS232Test, AWriteToADeviceThatTakesNothingIsBounded) {
    ASSERT_TRUE(pty.FillTowardsMaster());
    const std::string command(100, 'A');
    auto start = std::chrono::steady_clock::now();
    // The count returned is the length given, not what the device took, and a stalled device does
    // not close the transport as a vanished one does.
    EXPECT_EQ(port.Write(command.data(), static_cast<int>(command.size())), 100);
    EXPECT_LT(ElapsedMs(start), 10000);
    EXPECT_TRUE(port.IsOpen());
}

TEST_F(SerialRS232Test, OtherOpensAreRefused) {
    EXPECT_FALSE(port.OpenNet("127.0.0.1", 5025));
    EXPECT_TRUE(port.IsOpen());
}

}  // namespace
