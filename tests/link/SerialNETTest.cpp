// The network transport against real loopback sockets: a listener in the test plays the
// instrument, one that never accepts plays a connection that never completes.

#include "link/SerialNET.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <string>
#include <thread>

#include "link/MessageSink.h"
#include "tests/link/LinkTestSupport.h"

using linktest::ElapsedMs;
using linktest::LogCapture;
using linktest::TcpListener;
using linktest::WaitFor;

namespace {

struct SerialNETTest : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(listener.IsValid());
        ASSERT_TRUE(net.OpenNet("127.0.0.1", listener.Port()));
        ASSERT_TRUE(listener.Accept(2000));
    }
    void Arrive(const std::string& bytes) {
        ASSERT_TRUE(listener.Send(bytes));
        ASSERT_TRUE(
            WaitFor([&] { return net.GetInputCount() >= static_cast<int>(bytes.size()); }, 2000));
    }

    LogCapture log;
    TcpListener listener;
    CSerialNET net;
};

TEST_F(SerialNETTest, OpenLogsAndAQueryTravelsBothWays) {
    EXPECT_TRUE(net.IsOpen());
    EXPECT_EQ(net.GetLinkType(), 2);
    EXPECT_EQ(net.GetPortNumber(), 0);
    EXPECT_EQ(log.Count("NET port 127.0.0.1:" + std::to_string(listener.Port()) + " opened (err="),
              1);
    EXPECT_EQ(net.Transact("*IDN?\r\n", 10), "");
    EXPECT_EQ(listener.Receive(200), "*IDN?\r\n");
    Arrive("Zanfer Instruments,6800\r\n");
    EXPECT_EQ(net.ReadLine(500), "Zanfer Instruments,6800");
}

TEST_F(SerialNETTest, ReadLineLosesTheRestOfTheChunkAfterTheTerminator) {
    Arrive("6800\r\nNEXT LINE\r\n");
    EXPECT_EQ(net.ReadLine(500), "6800");
    EXPECT_EQ(net.GetInputCount(), 0);
    EXPECT_EQ(net.ReadLine(0), "");
}

TEST_F(SerialNETTest, ReadLineWithTimeoutZeroAndLineFeedAsTerminator) {
    Arrive("AB\nCD");
    net.SetLfEndsLine(true);
    EXPECT_EQ(net.ReadLine(0), "AB");  // the rest of the chunk is gone with the terminator
    Arrive("AB\nCD");
    net.SetLfEndsLine(false);
    EXPECT_EQ(net.ReadLine(0), "ABCD");
}

TEST_F(SerialNETTest, PurgeEmptiesTheInputInPiecesAndLeavesOutputAlone) {
    const std::string waiting(1500, 'x');
    Arrive(waiting);
    EXPECT_EQ(net.Write("VER?\n", 5), 5);
    char piece[1024];
    // What one read takes at most is what Purge asks for in each piece.
    EXPECT_EQ(net.Read(piece, 512, 0), 512);
    net.Purge();
    EXPECT_EQ(net.GetInputCount(), 0);
    EXPECT_EQ(net.Read(piece, sizeof piece, 0), 0);
    EXPECT_EQ(listener.Receive(200), "VER?\n");
}

// A read given a time-out waits for bytes that are still on their way, one given none
// returns at once with nothing.
TEST_F(SerialNETTest, ReadWaitsItsTimeOutForTheFirstByte) {
    char buffer[16];
    EXPECT_EQ(net.Read(buffer, sizeof buffer, 0), 0);
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        listener.Send("OK\r\n");
    });
    int got = net.Read(buffer, sizeof buffer, 5000);
    late.join();
    ASSERT_GT(got, 0);
    const auto count = static_cast<size_t>(got);
    EXPECT_EQ(std::string(buffer, count), std::string("OK\r\n").substr(0, count));
}

TEST_F(SerialNETTest, ClosedTransportAnswersWithFailures) {
    EXPECT_TRUE(net.Close());
    EXPECT_EQ(log.Count("NET port closed.\r\n"), 1);
    EXPECT_TRUE(net.Close());
    EXPECT_EQ(log.Count("NET port closed.\r\n"), 1);
    char buffer[8];
    EXPECT_FALSE(net.IsOpen());
    EXPECT_EQ(net.Read(buffer, sizeof buffer, 0), 0);
    EXPECT_EQ(net.ReadLine(200), "");
    EXPECT_EQ(net.Write("X", 1), 0);
    EXPECT_FALSE(net.WriteByte('X'));
    EXPECT_EQ(net.GetInputCount(), 0);
}

TEST_F(SerialNETTest, SerialOpensAreRefused) {
    EXPECT_FALSE(net.Open(1, 38400));
    EXPECT_FALSE(net.OpenDevice("/dev/ttyS0", 38400));
    EXPECT_TRUE(net.IsOpen());
}

TEST(SerialNETAloneTest, CloseOfANeverOpenedTransportWritesNothing) {
    LogCapture log;
    CSerialNET net;
    EXPECT_TRUE(net.Close());
    EXPECT_TRUE(log.Messages().empty());
}

// A listener whose backlog is taken by one peer that is never accepted: further
// connection attempts stay unanswered.
struct FullBacklog {
    FullBacklog() : listener(0) {
        filler.OpenNet("127.0.0.1", listener.Port());
        WaitFor([&] { return filler.WriteByte('.'); }, 2000);
    }
    TcpListener listener;
    CSerialNET filler;
};

TEST(SerialNETAloneTest, AConnectionThatNeverCompletesClosesTheTransportAfterASecond) {
    FullBacklog backlog;
    LogCapture log;
    CSerialNET net;
    ASSERT_TRUE(net.OpenNet("127.0.0.1", backlog.listener.Port()));
    EXPECT_TRUE(net.IsOpen());  // opened as soon as the connection was started

    EXPECT_FALSE(net.WriteByte('?'));  // no retry, no log line
    EXPECT_EQ(log.Count("Command FAIL"), 0);

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(net.Write("*IDN?\r\n", 7), 0);
    long elapsed = ElapsedMs(start);
    EXPECT_GE(elapsed, 1000);
    EXPECT_LT(elapsed, 5000);
    int failures = log.Count("****************************** Command FAIL: *IDN?\r\n, err=");
    EXPECT_GE(failures, 9);
    EXPECT_LE(failures, 12);
    EXPECT_EQ(log.Count("NET port closed.\r\n"), 1);
    EXPECT_FALSE(net.IsOpen());
}

TEST(SerialNETAloneTest, NothingListeningOpensAndThenFailsTheWrite) {
    LogCapture log;
    CSerialNET net;
    ASSERT_TRUE(net.OpenNet("127.0.0.1", linktest::UnusedTcpPort()));
    EXPECT_EQ(log.Count("opened (err="), 1);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(net.Write("SN?\n", 4), 0);
    EXPECT_LT(ElapsedMs(start), 5000);
    EXPECT_GE(log.Count("Command FAIL: SN?\n, err="), 1);
    EXPECT_FALSE(net.IsOpen());
    EXPECT_EQ(net.ReadLine(100), "");
}

struct TraceCase {
    int events;
    std::vector<std::string> expected;
};

// The handlers trace the events the socket notices, for the events selected.
TEST(SerialSocketTest, HandlersTraceSelectedEventsOnce) {
    const TraceCase cases[] = {
        {CSerialSocket::kAllEvents,
         {"OnConnect\r\n", "OnSend\r\n", "OnReceive\r\n", "OnClose\r\n"}},
        {CSerialSocket::kConnect | CSerialSocket::kClose, {"OnConnect\r\n", "OnClose\r\n"}},
    };
    for (const TraceCase& c : cases) {
        LogCapture log;
        TcpListener listener;
        CSerialSocket socket;
        ASSERT_TRUE(socket.Create());
        socket.AsyncSelect(c.events);
        socket.Connect("127.0.0.1", listener.Port());
        ASSERT_TRUE(listener.Accept(2000));
        int count = 0;
        ASSERT_TRUE(WaitFor([&] { return socket.Send("?", 1) == 1; }, 2000));
        ASSERT_TRUE(listener.Send("reply"));
        ASSERT_TRUE(WaitFor([&] { return socket.BytesAvailable(count) && count == 5; }, 2000));
        char buffer[8];
        EXPECT_EQ(socket.Receive(buffer, sizeof buffer), 5);
        listener.ClosePeer();
        ASSERT_TRUE(WaitFor([&] { return socket.Receive(buffer, sizeof buffer) == 0; }, 2000));
        socket.Receive(buffer, sizeof buffer);
        EXPECT_EQ(log.Messages(), c.expected);
    }
}

struct RecordingSink : MessageSink {
    void ShowMessage(const std::string& text) override { shown.push_back(text); }
    std::vector<std::string> shown;
};

// Runs in a child: with no descriptor left, opens a transport and exits 0 when the open
// failed and the user was told why.
void OpenWithoutDescriptorsLeft() {
    RecordingSink sink;
    // Both objects are used once while descriptors are left: UBSan's dynamic type check
    // needs a pipe the first time it meets a type, and would otherwise report the
    // object as invalid. The call is to a method that CSerialNET overrides: clang checks
    // against the class that declares the method called, so a call to one that only the
    // base declares (IsOpen) leaves CSerialNET's own check unreadied.
    CSerialNET net;
    net.SetMessageSink(&sink);
    net.Close();
    ShowLinkMessage(net.GetMessageSink(), "warm-up");
    sink.shown.clear();
    rlimit limit{16, 16};
    setrlimit(RLIMIT_NOFILE, &limit);
    while (dup(0) >= 0) {
    }
    bool opened = net.OpenNet("127.0.0.1", 5025);
    bool told = sink.shown == std::vector<std::string>{"Unable to create TCP/IP socket"};
    _exit(!opened && told && !net.IsOpen() ? 0 : 1);
}

TEST(SerialNETDeathTest, SocketThatCannotBeCreatedIsShownToTheUser) {
    EXPECT_EXIT(OpenWithoutDescriptorsLeft(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
