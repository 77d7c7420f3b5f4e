// The TCP socket under the network transports, on loopback: its failures as the system's
// std::error_code (comparable with the portable conditions, with the system's text), how
// they are sorted, and its waits against their deadlines.

#include "platform/TcpSocket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>

#include "platform/Deadline.h"
#include "platform/SystemError.h"
#include "tests/link/LinkTestSupport.h"

using namespace std::chrono_literals;
using platform::Deadline;
using platform::TcpSocket;

namespace {

// Looks at the socket until the connection attempt has ended, within a generous bound.
bool ConnectEnds(TcpSocket& socket) {
    const Deadline until(10s);
    platform::TcpSocketState state;
    while (!(socket.Look(state) && state.connectEnded)) {
        if (until.Expired()) {
            return false;
        }
        socket.WaitWritable(until.Within(10ms));
    }
    return true;
}

}  // namespace

TEST(TcpSocket, ARefusedConnectionEndsAsRefusedInTheSystemsWords) {
    int port = 0;
    {
        linktest::TcpListener gone;
        ASSERT_TRUE(gone.IsValid());
        port = gone.Port();
    }
    TcpSocket socket;
    ASSERT_TRUE(socket.Create()) << socket.LastError().message();
    ASSERT_FALSE(socket.Connect("127.0.0.1", port));
    // Refused at once, or (as a rule on loopback) once the attempt has ended.
    std::error_code refusal = socket.LastError();
    if (TcpSocket::IsInProgressError(refusal)) {
        ASSERT_TRUE(ConnectEnds(socket));
        refusal = socket.ConnectOutcome();
    }
    EXPECT_EQ(refusal, std::errc::connection_refused) << refusal.message();
    EXPECT_EQ(refusal.category(), platform::SystemCategory());
    EXPECT_EQ(refusal.message(), std::system_category().message(ECONNREFUSED));
    EXPECT_TRUE(TcpSocket::IsNotConnectedError(refusal));
    EXPECT_FALSE(socket.HasPeer());
}

TEST(TcpSocket, AConnectedSocketHasNoErrorAndNothingToReceiveIsNoFailure) {
    linktest::TcpListener listener;
    ASSERT_TRUE(listener.IsValid());
    TcpSocket socket;
    ASSERT_TRUE(socket.Create());
    socket.Connect("127.0.0.1", listener.Port());
    ASSERT_TRUE(listener.Accept(10000));
    ASSERT_TRUE(ConnectEnds(socket));
    EXPECT_FALSE(socket.ConnectOutcome()) << socket.ConnectOutcome().message();

    char buffer[16];
    EXPECT_EQ(socket.Receive(buffer, sizeof buffer), -1);
    EXPECT_TRUE(TcpSocket::IsWouldBlockError(socket.LastError())) << socket.LastError().message();
    EXPECT_FALSE(TcpSocket::IsNotConnectedError(std::error_code()));

    // A wait that finds nothing ends, and not before its deadline; data ends it.
    const Deadline quiet(5ms);
    EXPECT_FALSE(socket.WaitReadable(quiet));
    EXPECT_TRUE(quiet.Expired()) << quiet.Remaining().count() << " ns early";
    ASSERT_TRUE(listener.Send("6800\r"));
    EXPECT_TRUE(socket.WaitReadable(Deadline(10s)));
    EXPECT_EQ(socket.Receive(buffer, sizeof buffer), 5);
    EXPECT_FALSE(socket.LastError());
}

TEST(TcpSocket, RequestsRefusedBeforeAnyCallCarryThePortableReason) {
    TcpSocket socket;
    ASSERT_TRUE(socket.Create());
    EXPECT_FALSE(socket.Connect("127.0.0.1", 70000));
    EXPECT_EQ(socket.LastError(), std::errc::invalid_argument);
    socket.Close();
    EXPECT_EQ(socket.Send("x", 1), -1);
    EXPECT_EQ(socket.LastError(), std::errc::not_a_socket);
    EXPECT_EQ(socket.ConnectOutcome(), std::errc::not_a_socket);
    EXPECT_FALSE(socket.WaitReadable(Deadline::Passed()));
}

// The sorting goes by the system's own codes: the same number in another category (a
// library's own error, say) is not the system's "not connected".
TEST(TcpSocket, NotConnectedMeansTheSystemsCodesOnly) {
    struct Case {
        std::error_code error;
        bool notConnected;
    };
    const Case cases[] = {
        {platform::SystemError(ENOTCONN), true},
        {platform::SystemError(EPIPE), true},
        {platform::SystemError(ECONNREFUSED), true},
        {platform::SystemError(EAGAIN), true},
        {platform::SystemError(EINPROGRESS), true},
        {platform::SystemError(EALREADY), true},
        {platform::SystemError(ECONNRESET), false},
        {platform::SystemError(EHOSTUNREACH), false},
        {std::error_code(), false},
        {std::error_code(ENOTCONN, std::generic_category()), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TcpSocket::IsNotConnectedError(c.error), c.notConnected)
            << c.error.category().name() << " " << c.error.value();
    }
}
