#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/SysCall.h"
#include "platform/TcpSocket.h"

namespace platform {
namespace {

constexpr int kHighestTcpPort = 65535;

// Resolves a dotted address or a host name to its first IPv4 address.
bool ResolveHost(const std::string& host, int port, sockaddr_in& address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return false;
    }
    address = *reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    address.sin_port = htons(static_cast<uint16_t>(port));
    freeaddrinfo(found);
    return true;
}

}  // namespace

bool StartSockets() {
    return true;
}

TcpSocket::~TcpSocket() {
    Close();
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

bool TcpSocket::Connect(const std::string& host, int port) {
    if (m_fd < 0) {
        m_lastError = EBADF;
        return false;
    }
    sockaddr_in address{};
    if (port < 0 || port > kHighestTcpPort) {
        m_lastError = EINVAL;
        return false;
    }
    if (!ResolveHost(host, port, address)) {
        m_lastError = EHOSTUNREACH;  // no address for the name
        return false;
    }
    return Result(::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address)) ==
           0;
}

long TcpSocket::Send(const void* data, std::size_t size) {
    if (m_fd < 0) {
        m_lastError = ENOTSOCK;
        return -1;
    }
    // MSG_NOSIGNAL: a connection that has gone reports EPIPE instead of killing us.
    return Result(
        RetryOnEintr([&] { return ::send(m_fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT); }));
}

long TcpSocket::Receive(void* buffer, std::size_t size) {
    if (m_fd < 0) {
        m_lastError = ENOTSOCK;
        return -1;
    }
    return Result(RetryOnEintr([&] { return ::recv(m_fd, buffer, size, MSG_DONTWAIT); }));
}

bool TcpSocket::BytesAvailable(int& count) {
    count = 0;
    if (m_fd < 0) {
        m_lastError = ENOTSOCK;
        return false;
    }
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

int TcpSocket::ConnectOutcome() {
    int error = 0;
    socklen_t size = sizeof error;
    if (m_fd < 0 || getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
        return m_fd < 0 ? EBADF : errno;
    }
    if (error == 0 && !HasPeer()) {
        error = ENOTCONN;
    }
    return error;
}

bool TcpSocket::HasPeer() const {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    return m_fd >= 0 && ::getpeername(m_fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0;
}

void TcpSocket::Close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

bool TcpSocket::IsNotConnectedError(int error) {
    switch (error) {
        case ENOTCONN:
        case EPIPE:
        case ECONNREFUSED:
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
        case EINPROGRESS:
        case EALREADY:
            return true;
        default:
            return false;
    }
}

bool TcpSocket::IsWouldBlockError(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

}  // namespace platform
