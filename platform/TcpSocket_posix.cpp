/*
 * Carries out the socket's requests as Linux system calls on m_fd that return at once; only the
 * two Wait methods block, inside PollUntil and up to their deadline. Calls passed through Result()
 * leave their outcome in m_lastError, while polls, quick acknowledgments and the peer query leave
 * it untouched. Create() must come first: StartConnect, SendOpen, ReceiveOpen, CountAvailable and
 * PendingError use m_fd unchecked.
 */
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/SysCall.h"
#include "platform/SystemError.h"
#include "platform/TcpSocket.h"

namespace platform {

bool StartSockets() {
    return true;
}

std::error_code TcpSocket::LastSocketError() {
    return LastSystemError();
}

long TcpSocket::Result(long value) {
    // Must run straight after the call, before anything else can change errno; a success clears
    // the earlier error.
    m_lastError = value < 0 ? LastSocketError() : std::error_code();
    return value;
}

bool TcpSocket::Create() {
    Close();
    // Setting the flags in the call itself leaves no moment in which a program started by another
    // thread could inherit the descriptor.
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    return Result(m_fd) >= 0;
}

// std::errc's values are errno's.
std::error_code TcpSocket::CodeOf(std::errc reason) {
    return SystemError(static_cast<int>(reason));
}

bool TcpSocket::StartConnect(const sockaddr_in& address) {
    // Not retried on EINTR: an interrupted connect goes on by itself, so IsInProgressError counts
    // that code as in progress.
    return Result(::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address)) ==
           0;
}

long TcpSocket::SendOpen(const void* data, std::size_t size) {
    // MSG_NOSIGNAL: a connection that has gone reports EPIPE instead of killing us.
    return Result(
        RetryOnEintr([&] { return ::send(m_fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT); }));
}

namespace {

bool ArmQuickAck(int fd) {
    int on = 1;
    return setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on) == 0;
}

}  // namespace

// Linux falls back to delayed acknowledgments on its own, so quick ones are asked for
// again after every receive.
long TcpSocket::ReceiveOpen(void* buffer, std::size_t size) {
    long got = Result(RetryOnEintr([&] { return ::recv(m_fd, buffer, size, MSG_DONTWAIT); }));
    if (got > 0 && m_quickAck) {
        // Bypasses Result(), so a failure here cannot replace the receive's own outcome.
        ArmQuickAck(m_fd);
    }
    return got;
}

bool TcpSocket::SetQuickAck() {
    m_quickAck = m_fd >= 0 && ArmQuickAck(m_fd);
    return m_quickAck;
}

bool TcpSocket::CountAvailable(int& count) {
    if (Result(::ioctl(m_fd, FIONREAD, &count)) != 0) {
        count = 0;
        return false;
    }
    return true;
}

bool TcpSocket::WaitReadable(const Deadline& until) {
    pollfd pfd{m_fd, POLLIN | POLLRDHUP, 0};
    // poll() skips a negative descriptor and would sit out the whole deadline, hence the check
    // first.
    return m_fd >= 0 && PollUntil(pfd, until) > 0;
}

bool TcpSocket::SetNoDelay() {
    int on = 1;
    return m_fd >= 0 && Result(setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on)) == 0;
}

bool TcpSocket::WaitWritable(const Deadline& until) {
    pollfd pfd{m_fd, POLLOUT, 0};
    return m_fd >= 0 && PollUntil(pfd, until) > 0;
}

bool TcpSocket::Look(TcpSocketState& state) {
    state = TcpSocketState{};
    pollfd pfd{m_fd, POLLIN | POLLOUT | POLLPRI | POLLRDHUP, 0};
    if (m_fd < 0 || PollUntil(pfd, Deadline::Passed()) <= 0) {
        return false;
    }
    // A refused connection raises POLLERR and POLLHUP, so it shows as both ended and closed.
    state.connectEnded = (pfd.revents & (POLLOUT | POLLERR | POLLHUP)) != 0;
    // Once the peer has closed, this is false even if unread bytes remain.
    state.readable = (pfd.revents & POLLIN) && !(pfd.revents & POLLRDHUP);
    state.urgent = (pfd.revents & POLLPRI) != 0;
    state.closed = (pfd.revents & (POLLRDHUP | POLLHUP)) != 0;
    return true;
}

std::error_code TcpSocket::PendingError() {
    int error = 0;
    socklen_t size = sizeof error;
    // Reading SO_ERROR also clears it, so a second call would report no error.
    if (getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
        return LastSocketError();
    }
    return error == 0 ? std::error_code() : SystemError(error);
}

bool TcpSocket::HasPeer() const {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    return m_fd >= 0 && ::getpeername(m_fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0;
}

bool TcpSocket::ShutdownSend() {
    return m_fd >= 0 && Result(::shutdown(m_fd, SHUT_WR)) == 0;
}

void TcpSocket::CloseOpen() {
    ::close(m_fd);
}

bool TcpSocket::IsNotConnectedError(const std::error_code& error) {
    // EAGAIN also satisfies IsWouldBlockError, so true here does not prove that the connection is
    // missing.
    return IsSocketCode(
        error, {ENOTCONN, EPIPE, ECONNREFUSED, EAGAIN, EWOULDBLOCK, EINPROGRESS, EALREADY});
}

bool TcpSocket::IsWouldBlockError(const std::error_code& error) {
    return IsSocketCode(error, {EAGAIN, EWOULDBLOCK});
}

bool TcpSocket::IsInProgressError(const std::error_code& error) {
    return IsSocketCode(error, {EINPROGRESS, EALREADY, EINTR});
}

}  // namespace platform
