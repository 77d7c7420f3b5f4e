#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "platform/SysCall.h"
#include "platform/TcpSocket.h"

namespace platform {

bool StartSockets() {
    return true;
}

long TcpSocket::Result(long value) {
    m_lastError = value < 0 ? errno : 0;
    return value;
}

bool TcpSocket::Create() {
    Close();
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    return Result(m_fd) >= 0;
}

// std::errc's values are errno's.
int TcpSocket::CodeOf(std::errc reason) {
    return static_cast<int>(reason);
}

bool TcpSocket::StartConnect(const sockaddr_in& address) {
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

bool TcpSocket::WaitReadable(int timeoutMs) {
    pollfd pfd{m_fd, POLLIN | POLLRDHUP, 0};
    return m_fd >= 0 && PollWithin(pfd, timeoutMs) > 0;
}

bool TcpSocket::SetNoDelay() {
    int on = 1;
    return m_fd >= 0 && Result(setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on)) == 0;
}

bool TcpSocket::WaitWritable(int timeoutMs) {
    pollfd pfd{m_fd, POLLOUT, 0};
    return m_fd >= 0 && PollWithin(pfd, timeoutMs) > 0;
}

bool TcpSocket::Look(TcpSocketState& state) {
    state = TcpSocketState{};
    pollfd pfd{m_fd, POLLIN | POLLOUT | POLLPRI | POLLRDHUP, 0};
    if (m_fd < 0 || PollWithin(pfd, 0) <= 0) {
        return false;
    }
    state.connectEnded = (pfd.revents & (POLLOUT | POLLERR | POLLHUP)) != 0;
    state.readable = (pfd.revents & POLLIN) && !(pfd.revents & POLLRDHUP);
    state.urgent = (pfd.revents & POLLPRI) != 0;
    state.closed = (pfd.revents & (POLLRDHUP | POLLHUP)) != 0;
    return true;
}

int TcpSocket::PendingError() {
    int error = 0;
    socklen_t size = sizeof error;
    return getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 ? error : errno;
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

bool TcpSocket::IsNotConnectedError(int error) {
    static constexpr int kNotConnected[] = {ENOTCONN,    EPIPE,       ECONNREFUSED, EAGAIN,
                                            EWOULDBLOCK, EINPROGRESS, EALREADY};
    return std::ranges::find(kNotConnected, error) != std::end(kNotConnected);
}

bool TcpSocket::IsWouldBlockError(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

bool TcpSocket::IsInProgressError(int error) {
    return error == EINPROGRESS || error == EALREADY || error == EINTR;
}

}  // namespace platform
