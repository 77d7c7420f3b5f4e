#ifdef _WIN32
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstdint>

#include "platform/TcpSocket.h"

// What every system shares: the checks before each request and the host's address.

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

TcpSocket::~TcpSocket() {
    Close();
}

void TcpSocket::Close() {
    if (m_fd >= 0) {
        CloseOpen();
        m_fd = -1;
    }
}

bool TcpSocket::Refuse(std::errc reason) {
    m_lastError = CodeOf(reason);
    return false;
}

bool TcpSocket::Connect(const std::string& host, int port) {
    if (m_fd < 0) {
        return Refuse(std::errc::not_a_socket);
    }
    if (port < 0 || port > kHighestTcpPort) {
        return Refuse(std::errc::invalid_argument);
    }
    sockaddr_in address{};
    if (!ResolveHost(host, port, address)) {
        return Refuse(std::errc::host_unreachable);  // no address for the name
    }
    return StartConnect(address);
}

long TcpSocket::Send(const void* data, std::size_t size) {
    if (m_fd < 0) {
        Refuse(std::errc::not_a_socket);
        return -1;
    }
    return SendOpen(data, size);
}

long TcpSocket::Receive(void* buffer, std::size_t size) {
    if (m_fd < 0) {
        Refuse(std::errc::not_a_socket);
        return -1;
    }
    return ReceiveOpen(buffer, size);
}

bool TcpSocket::BytesAvailable(int& count) {
    count = 0;
    if (m_fd < 0) {
        return Refuse(std::errc::not_a_socket);
    }
    return CountAvailable(count);
}

int TcpSocket::ConnectOutcome() {
    if (m_fd < 0) {
        return CodeOf(std::errc::not_a_socket);
    }
    int error = PendingError();
    if (error == 0 && !HasPeer()) {
        error = CodeOf(std::errc::not_connected);
    }
    return error;
}

}  // namespace platform
