#ifdef _WIN32
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/SystemError.h"
#include "platform/TcpSocket.h"

// What every system shares: the checks before each request and the host's address.

namespace platform {
namespace {

constexpr int kHighestTcpPort = 65535;

// One lookup by the system's resolver, shared between the thread that makes it and the
// caller that waits for it: whichever leaves last frees it.
struct HostLookup {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    bool found = false;
    sockaddr_in address{};
};

void LookUp(const std::string& host, HostLookup& lookup) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    bool ok = getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0 && found != nullptr;
    std::lock_guard<std::mutex> lock(lookup.mutex);
    if (ok) {
        lookup.address = *reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    }
    if (found != nullptr) {
        freeaddrinfo(found);
    }
    lookup.found = ok;
    lookup.done = true;
    lookup.ended.notify_all();
}

// Resolves a dotted address at once, or a host name by the system's resolver within
// kHostLookupTimeout, to its first IPv4 address. The reason when there is none.
std::errc ResolveHost(const std::string& host, int port, sockaddr_in& address) {
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) == 1) {
        return std::errc();
    }
    auto lookup = std::make_shared<HostLookup>();
    try {
        std::thread([lookup, host] { LookUp(host, *lookup); }).detach();
    } catch (const std::system_error&) {
        return std::errc::resource_unavailable_try_again;
    }
    const Deadline until(kHostLookupTimeout);
    std::unique_lock<std::mutex> lock(lookup->mutex);
    if (!lookup->ended.wait_until(lock, until.End(), [&] { return lookup->done; })) {
        return std::errc::timed_out;
    }
    if (!lookup->found) {
        return std::errc::host_unreachable;  // no address for the name
    }
    address.sin_addr = lookup->address.sin_addr;
    return std::errc();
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
    if (std::errc unresolved = ResolveHost(host, port, address); unresolved != std::errc()) {
        return Refuse(unresolved);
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

bool TcpSocket::IsSocketCode(const std::error_code& error, std::initializer_list<int> codes) {
    return error.category() == SystemCategory() &&
           std::find(codes.begin(), codes.end(), error.value()) != codes.end();
}

bool TcpSocket::BytesAvailable(int& count) {
    count = 0;
    if (m_fd < 0) {
        return Refuse(std::errc::not_a_socket);
    }
    return CountAvailable(count);
}

std::error_code TcpSocket::ConnectOutcome() {
    if (m_fd < 0) {
        return CodeOf(std::errc::not_a_socket);
    }
    std::error_code error = PendingError();
    if (!error && !HasPeer()) {
        error = CodeOf(std::errc::not_connected);
    }
    return error;
}

}  // namespace platform
