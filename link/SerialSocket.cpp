#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "link/SerialNET.h"
#include "platform/DebugOutput.h"
#include "platform/SysCall.h"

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

CSerialSocket::~CSerialSocket() {
    Close();
}

void CSerialSocket::OnReceive(int /*errorCode*/) {
    platform::DebugOutput("OnReceive\r\n");
}

void CSerialSocket::OnSend(int /*errorCode*/) {
    platform::DebugOutput("OnSend\r\n");
}

void CSerialSocket::OnOutOfBandData(int /*errorCode*/) {
    platform::DebugOutput("OnOutOfBandData\r\n");
}

void CSerialSocket::OnAccept(int /*errorCode*/) {
    platform::DebugOutput("OnAccept\r\n");
}

void CSerialSocket::OnConnect(int /*errorCode*/) {
    platform::DebugOutput("OnConnect\r\n");
}

void CSerialSocket::OnClose(int /*errorCode*/) {
    platform::DebugOutput("OnClose\r\n");
}

void CSerialSocket::Notify(int event, int errorCode) {
    if (!(m_events & event)) {
        return;
    }
    switch (event) {
        case kReceive:
            OnReceive(errorCode);
            break;
        case kSend:
            OnSend(errorCode);
            break;
        case kOutOfBandData:
            OnOutOfBandData(errorCode);
            break;
        case kConnect:
            OnConnect(errorCode);
            break;
        case kClose:
            OnClose(errorCode);
            break;
        default:
            break;
    }
}

bool CSerialSocket::Create() {
    Close();
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        m_lastError = errno;
        return false;
    }
    m_lastError = 0;
    return true;
}

bool CSerialSocket::Connect(const std::string& host, int port) {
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
    if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        m_lastError = 0;
        return true;
    }
    m_lastError = errno;
    return false;
}

// The events are noticed when the socket is used: a connection that has completed or
// failed, urgent data, data that has become readable, the peer's closing.
void CSerialSocket::CheckEvents() {
    pollfd pfd{m_fd, POLLIN | POLLOUT | POLLPRI | POLLRDHUP, 0};
    if (m_fd < 0 || platform::RetryOnEintr([&] { return ::poll(&pfd, 1, 0); }) <= 0) {
        return;
    }
    if (!m_connectSeen && !NoteConnectOutcome(pfd.revents)) {
        return;  // still connecting
    }
    if ((pfd.revents & POLLPRI) && !m_urgentSeen) {
        Notify(kOutOfBandData, 0);
    }
    m_urgentSeen = (pfd.revents & POLLPRI) != 0;
    bool readable = (pfd.revents & POLLIN) && !(pfd.revents & POLLRDHUP);
    if (readable && !m_readableSeen) {
        Notify(kReceive, 0);
    }
    m_readableSeen = readable;
    if ((pfd.revents & (POLLRDHUP | POLLHUP)) && m_connected && !m_closeSeen) {
        m_closeSeen = true;
        Notify(kClose, 0);
    }
}

// Tells once how the connection attempt ended; false while it is still under way.
bool CSerialSocket::NoteConnectOutcome(short revents) {
    if (!(revents & (POLLOUT | POLLERR | POLLHUP))) {
        return false;
    }
    int error = 0;
    socklen_t size = sizeof error;
    getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &size);
    m_connectSeen = true;
    m_connected = error == 0 && HasPeer();
    if (!m_connected && error == 0) {
        error = ENOTCONN;  // no attempt was made, e.g. the host had no address
    }
    Notify(kConnect, error);
    if (m_connected) {
        Notify(kSend, 0);  // a fresh connection is ready for writing
    }
    return true;
}

bool CSerialSocket::HasPeer() const {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    return ::getpeername(m_fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0;
}

long CSerialSocket::Send(const void* data, std::size_t size) {
    if (m_fd < 0) {
        m_lastError = ENOTSOCK;
        return -1;
    }
    CheckEvents();
    // MSG_NOSIGNAL: a connection that has gone reports EPIPE instead of killing us.
    long sent = platform::RetryOnEintr(
        [&] { return ::send(m_fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT); });
    if (sent < 0) {
        m_lastError = errno;
    }
    return sent;
}

long CSerialSocket::Receive(void* buffer, std::size_t size) {
    if (m_fd < 0) {
        m_lastError = ENOTSOCK;
        return -1;
    }
    CheckEvents();
    long got = platform::RetryOnEintr([&] { return ::recv(m_fd, buffer, size, MSG_DONTWAIT); });
    if (got < 0) {
        m_lastError = errno;
    }
    return got;
}

bool CSerialSocket::BytesAvailable(int& count) {
    count = 0;
    if (m_fd < 0) {
        m_lastError = ENOTSOCK;
        return false;
    }
    CheckEvents();
    if (::ioctl(m_fd, FIONREAD, &count) != 0) {
        m_lastError = errno;
        count = 0;
        return false;
    }
    return true;
}

// The codes that say the socket has no connection, or not yet one: a send before the
// connection is made, while it is being made, and after it was refused.
bool CSerialSocket::IsNotConnectedError(int error) const {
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
            return m_fd >= 0 && !HasPeer();
        default:
            return false;
    }
}

void CSerialSocket::Close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_connectSeen = false;
    m_connected = false;
    m_closeSeen = false;
    m_readableSeen = false;
    m_urgentSeen = false;
}
