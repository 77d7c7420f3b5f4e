/*
 * Supplies the link tests with far ends and observers: a capture of the debug log, a loopback TCP
 * peer, a port catalog entry and an instrument played on a pseudo-terminal. Each holds its
 * resource for its own lifetime and gives it back in its destructor. The debug sink, the log
 * category and the environment variable belong to the whole process, so tests that use them affect
 * one another if they overlap. The scripted instrument answers on its own thread, and a mutex
 * guards the commands it shares with the test.
 */
#include "tests/link/LinkTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "diag/EventLog.h"
#include "platform/PortCatalog.h"

namespace linktest {

LogCapture::LogCapture() {
    // Status 1 with level 1: the category passes the transports' level-1 lines.
    TheEventLog().SetCategory(ccComm, 1, 1);
    // The sink writes through this object, so the object must stay in place until the destructor
    // puts the previous sink back; nested captures must end in reverse order.
    m_previous = platform::SetDebugSink([this](const std::string& message) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.push_back(message);
    });
}

LogCapture::~LogCapture() {
    platform::SetDebugSink(m_previous);
    TheEventLog().SetCategory(ccComm, 0, 0);
}

std::vector<std::string> LogCapture::Messages() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
}

int LogCapture::Count(const std::string& text) const {
    int count = 0;
    // Messages() hands over a copy, so the search runs without the lock. A message holding the
    // text twice counts once.
    for (const std::string& message : Messages()) {
        count += message.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

void LogCapture::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_messages.clear();
}

namespace {

// The port is left at zero in the address, so the kernel picks a free one and getsockname reads it
// back. The caller owns the descriptor; on failure port is unchanged.
int BindLoopback(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

TcpListener::TcpListener(int backlog) {
    m_listener = BindLoopback(m_port);
    if (m_listener >= 0 && ::listen(m_listener, backlog) != 0) {
        ::close(m_listener);
        m_listener = -1;
    }
}

TcpListener::~TcpListener() {
    ClosePeer();
    if (m_listener >= 0) {
        ::close(m_listener);
    }
}

bool TcpListener::Accept(int timeoutMs) {
    pollfd pfd{m_listener, POLLIN, 0};
    if (::poll(&pfd, 1, timeoutMs) <= 0) {
        return false;
    }
    // The old peer is dropped only once a new connection waits; a time-out leaves it connected.
    ClosePeer();
    m_peer = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    return m_peer >= 0;
}

bool TcpListener::Send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE that
        // would end the test process.
        ssize_t put = ::send(m_peer, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (put <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// The time-out restarts with each chunk: with 200, bytes arriving every 150 ms keep it reading.
std::string TcpListener::Receive(int timeoutMs) {
    std::string got;
    for (;;) {
        pollfd pfd{m_peer, POLLIN, 0};
        if (::poll(&pfd, 1, timeoutMs) <= 0) {
            return got;
        }
        char buffer[4096];
        ssize_t n = ::recv(m_peer, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return got;
        }
        got.append(buffer, static_cast<std::size_t>(n));
    }
}

void TcpListener::ClosePeer() {
    if (m_peer >= 0) {
        ::close(m_peer);
        m_peer = -1;
    }
}

CatalogEntry::CatalogEntry(const std::string& devicePath) {
    setenv("ZANFER_UPDATE_PORTS", devicePath.c_str(), 1);
    for (const platform::PortInfo& info : platform::ListPorts()) {
        if (info.devicePath == devicePath) {
            m_number = info.number;
        }
    }
}

CatalogEntry::~CatalogEntry() {
    unsetenv("ZANFER_UPDATE_PORTS");
}

// The thread starts inside the initializer list, so whatever Serve uses must be declared before
// m_thread.
ScriptedInstrument::ScriptedInstrument(Script script)
    : m_script(std::move(script)), m_thread([this] { Serve(); }) {}

ScriptedInstrument::~ScriptedInstrument() {
    m_stop = true;
    m_thread.join();
}

void ScriptedInstrument::Serve() {
    std::string pending;
    while (!m_stop) {
        std::string got = m_pty.Receive(5);
        if (got.empty()) {
            // With no one on the slave side the master reports a hang-up at once.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // An unfinished command stays here until its line feed comes. "\r\nSN?\r\n" yields an
        // empty line, skipped, then "SN?".
        pending += got;
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string command = pending.substr(0, end);
            pending.erase(0, end + 1);
            std::erase(command, '\r');
            if (command.empty()) {
                continue;
            }
            {
                // Recorded before the answer goes out, so a test that has the reply also finds its
                // command.
                std::lock_guard<std::mutex> lock(m_mutex);
                m_commands.push_back(command);
            }
            std::string answer = m_script(command);
            if (!answer.empty()) {
                m_pty.Send(answer);
            }
        }
    }
}

std::vector<std::string> ScriptedInstrument::Commands() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commands;
}

int ScriptedInstrument::CountOf(const std::string& command) const {
    int count = 0;
    for (const std::string& each : Commands()) {
        count += each == command ? 1 : 0;
    }
    return count;
}

int UnusedTcpPort() {
    int port = 0;
    int fd = BindLoopback(port);
    if (fd < 0) {
        return 0;
    }
    ::close(fd);
    return port;
}

}  // namespace linktest
