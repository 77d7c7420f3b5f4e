// The facade: forwarding with and without a transport, replacing the transport on each
// open, and its lock.

#include "link/Serial.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/SerialDevice.h"
#include "tests/link/LinkTestSupport.h"
#include "tests/support/PtyPair.h"

using linktest::LogCapture;
using linktest::TcpListener;
using linktest::WaitFor;
using testsupport::PtyPair;

namespace {

// Tests CSerial as a facade that holds at most one transport. Before the first open there is none,
// and the operations answer with their failure values, which this helper checks. Each open puts in
// a new transport, serial (type 1) or network (type 2), and it stays after a close or a failed
// open, so its type can still be read. In the lock tests the pseudo-terminal serves as the wire:
// the order of the bytes received shows which thread was let through when. Lock hands out a token
// that goes back through Unlock.
void ExpectNoTransportAnswers(CSerial& serial) {
    char buffer[4];
    EXPECT_FALSE(serial.IsOpen());
    EXPECT_EQ(serial.GetLinkType(), 0);
    EXPECT_EQ(serial.GetPortNumber(), 0);
    EXPECT_EQ(serial.Read(buffer, sizeof buffer, 10), 0);
    EXPECT_EQ(serial.ReadLine(10), "");
    EXPECT_EQ(serial.Write("X", 1), 0);
    EXPECT_EQ(serial.WriteString("XY"), 0);
    EXPECT_FALSE(serial.WriteByte('X'));
    EXPECT_EQ(serial.GetInputCount(), 0);
    EXPECT_EQ(serial.Transact("X\n", 10), "");
    // False only because there is no transport; with a closed one in place, Close returns true.
    EXPECT_FALSE(serial.Close());
    serial.Purge();
    EXPECT_EQ(serial.LockedRead(buffer, sizeof buffer, 10), 0);
    EXPECT_EQ(serial.LockedWrite("X", 1), 0);
    EXPECT_EQ(serial.LockedWriteString("X"), 0);
    EXPECT_EQ(serial.LockedGetInputCount(), 0);
}

TEST(SerialTest, WithoutATransportEveryOperationFails) {
    CSerial serial;
    ExpectNoTransportAnswers(serial);
    serial.SetLfEndsLine(true);
    EXPECT_FALSE(serial.GetLfEndsLine());  // not kept without a transport
}

TEST(SerialTest, EachOpenStartsWithLineFeedNotEndingLines) {
    PtyPair pty;
    CSerial serial;
    // There is no transport yet to take this setting, so the open below starts with its default.
    serial.SetLfEndsLine(true);
    ASSERT_TRUE(serial.OpenDevice(pty.SlavePath(), 38400));
    EXPECT_FALSE(serial.GetLfEndsLine());
    pty.Send("AB\nCD\r");
    EXPECT_EQ(serial.ReadLine(1000), "ABCD");
    serial.SetLfEndsLine(true);
    // The same device can be opened again only because the old transport is closed before the new
    // one opens it; a port still held would be refused.
    ASSERT_TRUE(serial.OpenDevice(pty.SlavePath(), 38400));
    EXPECT_FALSE(serial.GetLfEndsLine());
}

TEST(SerialTest, CloseKeepsTheTransportAndItsType) {
    PtyPair pty;
    TcpListener listener;
    CSerial serial;
    ASSERT_TRUE(serial.OpenDevice(pty.SlavePath(), 38400));
    EXPECT_TRUE(serial.IsOpen());
    EXPECT_TRUE(serial.Close());
    EXPECT_FALSE(serial.IsOpen());
    EXPECT_EQ(serial.GetLinkType(), 1);

    // The listener need not accept, as OpenNet returns once the connection has been started.
    ASSERT_TRUE(serial.OpenNet("127.0.0.1", listener.Port()));
    EXPECT_EQ(serial.GetLinkType(), 2);
    EXPECT_TRUE(serial.Close());
    EXPECT_FALSE(serial.IsOpen());
    EXPECT_EQ(serial.GetLinkType(), 2);
}

TEST(SerialTest, AnOpenReplacesTheTransportAndClosesTheOldOne) {
    LogCapture log;
    PtyPair first;
    PtyPair second;
    CSerial serial;
    ASSERT_TRUE(serial.OpenDevice(first.SlavePath(), 38400));
    ASSERT_TRUE(serial.OpenDevice(second.SlavePath(), 9600));
    EXPECT_EQ(log.Count("COM port closed.\r\n"), 1);
    platform::SerialDevice other;  // the first port is free again
    EXPECT_TRUE(other.Open(first.SlavePath()));

    // A failed open leaves its new, closed transport in place.
    EXPECT_FALSE(serial.OpenDevice("/dev/zanfer-no-such-port", 38400));
    // The failed open had already closed the second port's transport, which makes two closings.
    EXPECT_EQ(log.Count("COM port closed.\r\n"), 2);
    EXPECT_FALSE(serial.IsOpen());
    EXPECT_EQ(serial.GetLinkType(), 1);
    EXPECT_TRUE(serial.Close());
}

TEST(SerialTest, ATransportThatClosedItselfShowsAsClosed) {
    PtyPair pty;
    CSerial serial;
    ASSERT_TRUE(serial.OpenDevice(pty.SlavePath(), 38400));
    pty.HangUp();
    char buffer[4];
    // The transport closes itself inside this read, and the facade reports that state without a
    // Close of its own.
    EXPECT_EQ(serial.Read(buffer, sizeof buffer, 10), 0);
    EXPECT_FALSE(serial.IsOpen());
    EXPECT_EQ(serial.GetLinkType(), 1);
}

TEST(SerialTest, DestroyingTheFacadeClosesItsTransport) {
    LogCapture log;
    PtyPair pty;
    {
        // The block ends the facade's life before the log and the port are checked.
        CSerial serial;
        ASSERT_TRUE(serial.OpenDevice(pty.SlavePath(), 38400));
    }
    EXPECT_EQ(log.Count("COM port closed.\r\n"), 1);
    platform::SerialDevice other;
    EXPECT_TRUE(other.Open(pty.SlavePath()));
}

TEST(SerialLockTest, TheHolderMayReenterWhileAnotherThreadWaits) {
    PtyPair pty;
    CSerial serial;
    ASSERT_TRUE(serial.OpenDevice(pty.SlavePath(), 38400));
    auto token = serial.Lock();
    EXPECT_EQ(serial.LockedWriteString("A"), 1);  // re-entrant: no self-deadlock

    std::atomic<bool> otherDone{false};
    std::thread other([&] {
        serial.LockedWrite("B", 1);
        otherDone = true;
    });
    // Gives the other thread time to reach the lock. Had it not been held back there, "B" would be
    // written and the flag set by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_FALSE(otherDone.load());
    // The holder can also run a whole exchange; with a time-out of 0 it writes "C" and returns
    // without waiting for an answer.
    EXPECT_EQ(serial.Transact("C", 0), "");
    EXPECT_EQ(serial.LockedGetInputCount(), 0);
    serial.Unlock(std::move(token));
    other.join();
    EXPECT_TRUE(otherDone.load());
    // "A" and "C" went out under the lock, and "B" only after Unlock.
    EXPECT_EQ(pty.Receive(200), "ACB");
}

// Two threads writing whole lines through Transact and the locked writes: the lock keeps
// each line in one piece on the wire.
TEST(SerialLockTest, LockedExchangesFromTwoThreadsDoNotInterleave) {
    PtyPair pty;
    CSerial serial;
    ASSERT_TRUE(serial.OpenDevice(pty.SlavePath(), 38400));
    constexpr int kLines = 40;
    std::string received;
    // Reads while the writers run, so that the wire is drained as they fill it. The string is
    // looked at only after the join.
    std::thread reader([&] { received = pty.Receive(1000); });
    std::thread first([&] {
        for (int i = 0; i < kLines; ++i) {
            serial.Transact("aaaaaaaa\n", 0);
        }
    });
    std::thread second([&] {
        for (int i = 0; i < kLines; ++i) {
            // The line goes out in two writes, so the lock must span both; locking each write
            // alone would let the other thread's line in between.
            auto token = serial.Lock();
            serial.LockedWriteString("bbbb");
            serial.LockedWrite("bbbb\n", 5);
            serial.Unlock(std::move(token));
        }
    });
    first.join();
    second.join();
    reader.join();
    // Two threads with 40 lines of 9 bytes make 720. The length must be right before the text is
    // cut into nines, or one lost byte would shift the lines after it.
    ASSERT_EQ(received.size(), 2u * kLines * 9);
    for (std::size_t at = 0; at < received.size(); at += 9) {
        std::string line = received.substr(at, 9);
        EXPECT_TRUE(line == "aaaaaaaa\n" || line == "bbbbbbbb\n") << line;
    }
}

}  // namespace
