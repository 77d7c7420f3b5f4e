// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>
// clang-format on

#include <chrono>
#include <cstdint>
#include <mutex>

#include "platform/SystemError.h"
#include "platform/TcpSocket.h"

// A SOCKET is a kernel handle and, like every handle, fits in 32 bits; it lives in the
// int that holds a descriptor on POSIX, INVALID_SOCKET becoming -1.

namespace platform {
namespace {

SOCKET SocketOf(int fd) {
    return static_cast<SOCKET>(fd);
}

// A zero-time select on one socket for reading, writing and exceptions.
struct Ready {
    bool read = false;
    bool write = false;
    bool except = false;
};

bool SelectNow(SOCKET socket, Ready& ready) {
    fd_set readSet;
    fd_set writeSet;
    fd_set exceptSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    FD_ZERO(&exceptSet);
    FD_SET(socket, &readSet);
    FD_SET(socket, &writeSet);
    FD_SET(socket, &exceptSet);
    timeval now{0, 0};
    if (select(0, &readSet, &writeSet, &exceptSet, &now) <= 0) {
        return false;
    }
    ready.read = FD_ISSET(socket, &readSet) != 0;
    ready.write = FD_ISSET(socket, &writeSet) != 0;
    ready.except = FD_ISSET(socket, &exceptSet) != 0;
    return true;
}

}  // namespace

bool StartSockets() {
    static std::mutex mutex;
    static bool started = false;
    std::lock_guard<std::mutex> lock(mutex);
    if (!started) {
        WSADATA data{};
        started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    return started;
}

std::error_code TcpSocket::LastSocketError() {
    return SystemError(WSAGetLastError());
}

long TcpSocket::Result(long value) {
    m_lastError = value < 0 ? LastSocketError() : std::error_code();
    return value;
}

bool TcpSocket::Create() {
    Close();
    SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket == INVALID_SOCKET) {
        m_lastError = LastSocketError();
        return false;
    }
    u_long nonBlocking = 1;
    if (ioctlsocket(socket, FIONBIO, &nonBlocking) != 0) {
        m_lastError = LastSocketError();
        closesocket(socket);
        return false;
    }
    // Programs this one starts do not inherit the connection.
    SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
    m_fd = static_cast<int>(socket);
    m_lastError.clear();
    return true;
}

namespace {

// The Winsock codes for the few reasons the shared code gives itself, out of the
// standard's many: a table, since a switch would have to name every one of them.
int WinsockCodeOf(std::errc reason) {
    struct Reason {
        std::errc reason;
        int code;
    };
    static constexpr Reason kReasons[] = {
        {std::errc::invalid_argument, WSAEINVAL},
        {std::errc::host_unreachable, WSAEHOSTUNREACH},
        {std::errc::not_connected, WSAENOTCONN},
        {std::errc::timed_out, WSAETIMEDOUT},
        {std::errc::connection_reset, WSAECONNRESET},
        {std::errc::resource_unavailable_try_again, WSAEPROCLIM},
    };
    for (const Reason& entry : kReasons) {
        if (entry.reason == reason) {
            return entry.code;
        }
    }
    return WSAENOTSOCK;
}

// select() counts its time-out in microseconds.
timeval TimeoutOf(const Deadline& until) {
    constexpr std::chrono::microseconds kLongestSelect{std::chrono::hours(24)};
    const auto left = until.RemainingIn(kLongestSelect);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    return timeval{static_cast<long>(seconds.count()), static_cast<long>((left - seconds).count())};
}

}  // namespace

std::error_code TcpSocket::CodeOf(std::errc reason) {
    return SystemError(WinsockCodeOf(reason));
}

bool TcpSocket::StartConnect(const sockaddr_in& address) {
    return Result(::connect(SocketOf(m_fd), reinterpret_cast<const sockaddr*>(&address),
                            sizeof address)) == 0;
}

long TcpSocket::SendOpen(const void* data, std::size_t size) {
    int count = size > INT32_MAX ? INT32_MAX : static_cast<int>(size);
    return Result(::send(SocketOf(m_fd), static_cast<const char*>(data), count, 0));
}

long TcpSocket::ReceiveOpen(void* buffer, std::size_t size) {
    int count = size > INT32_MAX ? INT32_MAX : static_cast<int>(size);
    return Result(::recv(SocketOf(m_fd), static_cast<char*>(buffer), count, 0));
}

bool TcpSocket::CountAvailable(int& count) {
    u_long waiting = 0;
    if (Result(ioctlsocket(SocketOf(m_fd), FIONREAD, &waiting)) != 0) {
        return false;
    }
    count = static_cast<int>(waiting);
    return true;
}

// select() tells a failed connection attempt through the exception set, and out-of-band
// data the same way once connected; a readable socket whose peek finds nothing was
// closed by its peer.
// Data, the peer's closing and an error all make a socket readable for select(). A
// select that finds nothing before the deadline (the system's timer ticks coarser than
// it is asked) waits again for what is left.
bool TcpSocket::WaitReadable(const Deadline& until) {
    if (m_fd < 0) {
        return false;
    }
    for (;;) {
        fd_set readSet;
        FD_ZERO(&readSet);
        FD_SET(SocketOf(m_fd), &readSet);
        timeval limit = TimeoutOf(until);
        int ready = select(0, &readSet, nullptr, nullptr, &limit);
        if (ready != 0 || until.Expired()) {
            return ready > 0;
        }
    }
}

bool TcpSocket::SetNoDelay() {
    BOOL on = TRUE;
    return m_fd >= 0 && Result(setsockopt(SocketOf(m_fd), IPPROTO_TCP, TCP_NODELAY,
                                          reinterpret_cast<const char*>(&on), sizeof on)) == 0;
}

// An acknowledgment frequency of 1 acknowledges every segment; the setting lasts. A
// system without it (older Windows, Wine) keeps its delayed acknowledgments.
bool TcpSocket::SetQuickAck() {
    DWORD frequency = 1;
    DWORD returned = 0;
    m_quickAck =
        m_fd >= 0 && WSAIoctl(SocketOf(m_fd), SIO_TCP_SET_ACK_FREQUENCY, &frequency,
                              sizeof frequency, nullptr, 0, &returned, nullptr, nullptr) == 0;
    return m_quickAck;
}

// A connection attempt that failed shows in the exception set, one that was made in the
// write set.
bool TcpSocket::WaitWritable(const Deadline& until) {
    if (m_fd < 0) {
        return false;
    }
    for (;;) {
        fd_set writeSet;
        fd_set exceptSet;
        FD_ZERO(&writeSet);
        FD_ZERO(&exceptSet);
        FD_SET(SocketOf(m_fd), &writeSet);
        FD_SET(SocketOf(m_fd), &exceptSet);
        timeval limit = TimeoutOf(until);
        int ready = select(0, nullptr, &writeSet, &exceptSet, &limit);
        if (ready != 0 || until.Expired()) {
            return ready > 0;
        }
    }
}

bool TcpSocket::Look(TcpSocketState& state) {
    state = TcpSocketState{};
    Ready ready;
    if (m_fd < 0 || !SelectNow(SocketOf(m_fd), ready)) {
        return false;
    }
    bool connected = HasPeer();
    state.connectEnded = ready.write || ready.except;
    state.urgent = ready.except && connected;
    bool peerClosed = false;
    if (ready.read) {
        char peek = 0;
        peerClosed =
            ::recv(SocketOf(m_fd), &peek, 1, MSG_PEEK) <= 0 && WSAGetLastError() != WSAEWOULDBLOCK;
    }
    state.readable = ready.read && !peerClosed;
    state.closed = peerClosed || (ready.except && !connected);
    return true;
}

std::error_code TcpSocket::PendingError() {
    int error = 0;
    int size = sizeof error;
    if (getsockopt(SocketOf(m_fd), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) !=
        0) {
        return LastSocketError();
    }
    return error == 0 ? std::error_code() : SystemError(error);
}

bool TcpSocket::HasPeer() const {
    sockaddr_storage peer{};
    int size = sizeof peer;
    return m_fd >= 0 &&
           ::getpeername(SocketOf(m_fd), reinterpret_cast<sockaddr*>(&peer), &size) == 0;
}

bool TcpSocket::ShutdownSend() {
    return m_fd >= 0 && Result(::shutdown(SocketOf(m_fd), SD_SEND)) == 0;
}

void TcpSocket::CloseOpen() {
    closesocket(SocketOf(m_fd));
}

// The Winsock codes for what POSIX calls ENOTCONN, EPIPE (a send on a connection this
// side has shut or the stack has dropped), ECONNREFUSED, EAGAIN, EINPROGRESS and
// EALREADY. A non-blocking connect reports "would block" where POSIX says "in progress".
bool TcpSocket::IsNotConnectedError(const std::error_code& error) {
    return IsSocketCode(error, {WSAENOTCONN, WSAESHUTDOWN, WSAECONNABORTED, WSAECONNREFUSED,
                                WSAEWOULDBLOCK, WSAEINPROGRESS, WSAEALREADY});
}

bool TcpSocket::IsWouldBlockError(const std::error_code& error) {
    return IsSocketCode(error, {WSAEWOULDBLOCK});
}

// A non-blocking connect says "would block" where POSIX says "in progress".
bool TcpSocket::IsInProgressError(const std::error_code& error) {
    return IsSocketCode(error, {WSAEWOULDBLOCK, WSAEINPROGRESS, WSAEALREADY});
}

}  // namespace platform
