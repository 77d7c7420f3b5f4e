/*
 * Runs ser2net as a child process for a test and tells when its ports accept connections. Start()
 * settles the port numbers, writes the configuration, forks, and then polls the kernel's socket
 * table until each port listens, the child ends or the time runs out. Start() and Kill() share
 * m_pid: above 0 it names a child not yet reaped, otherwise it is -1. Name() gives usable
 * addresses once Start() has filled in the ports that were 0.
 */
#include "tests/support/Ser2net.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace testsupport {
namespace {

constexpr auto kStartTimeout = std::chrono::seconds(15);
constexpr auto kStartPoll = std::chrono::milliseconds(10);
// /proc/net/tcp's state of a listening socket.
constexpr const char* kListenState = "0A";

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Whether a socket listens on 127.0.0.1 at the port, by the kernel's table: connecting
// to find out would open the serial device behind it.
bool Listening(int port) {
    std::istringstream lines(ReadText("/proc/net/tcp"));
    std::string line;
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot;
        std::string local;
        std::string remote;
        std::string state;
        if (fields >> slot >> local >> remote >> state && local == wanted &&
            state == kListenState) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Binding to port 0 lets the kernel pick a free port, which getsockname() then reads back. The
// socket is closed before the return so that the server can bind the number; 0 comes back when a
// step failed.
int FreeTcpPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return port;
}

std::string Ser2netServer::ProgramPath() {
    for (const char* path : {"/usr/sbin/ser2net", "/usr/bin/ser2net"}) {
        if (::access(path, X_OK) == 0) {
            return path;
        }
    }
    return {};
}

Ser2netServer::Ser2netServer(std::vector<Ser2netPort> ports) : m_ports(std::move(ports)) {
    char name[] = "/tmp/zanfer-ser2net-XXXXXX";
    // mkdtemp() writes the final name over the X's, hence the writable array. On failure m_folder
    // stays empty, which makes Start() return false.
    if (::mkdtemp(name) != nullptr) {
        m_folder = name;
    }
}

Ser2netServer::~Ser2netServer() {
    Kill();
    if (!m_folder.empty()) {
        std::system(("rm -rf " + m_folder).c_str());
    }
}

// ser2net.yaml(5): one connection per port; "local" leaves the modem lines of the
// device out of the connection's state, as a pseudo-terminal has none.
std::string Ser2netServer::Configuration() const {
    std::string text;
    for (std::size_t i = 0; i < m_ports.size(); ++i) {
        const Ser2netPort& port = m_ports[i];
        text += "connection: &c" + std::to_string(i) + "\n";
        text += std::string("  accepter: ") + (port.rfc2217 ? "telnet(rfc2217),tcp" : "tcp") +
                ",127.0.0.1," + std::to_string(port.tcpPort) + "\n";
        text += "  connector: serialdev," + port.device + "," + std::to_string(port.baud) +
                "n81,local\n";
        text +=
            std::string("  options:\n    chardelay: ") + (port.charDelay ? "true" : "false") + "\n";
    }
    return text;
}

bool Ser2netServer::Start() {
    const std::string program = ProgramPath();
    if (m_folder.empty() || program.empty() || m_pid > 0) {
        return false;
    }
    for (Ser2netPort& port : m_ports) {
        if (port.tcpPort == 0) {
            // The choice is kept in m_ports, so Configuration(), the listening check and Name()
            // agree on it, and a Start() after Kill() uses the same port again.
            port.tcpPort = FreeTcpPort();
        }
    }
    const std::string config = m_folder + "/ser2net.yaml";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the child can read it.
    std::ofstream(config, std::ios::binary) << Configuration();
    const std::string pidFile = m_folder + "/ser2net.pid";
    const std::string output = m_folder + "/output.txt";
    // -n: stay in the foreground, -d: debug output, -u: no UUCP lock files.
    std::vector<std::string> argv = {program, "-n", "-d", "-u", "-c", config, "-P", pidFile};
    std::vector<char*> raw;
    for (std::string& arg : argv) {
        raw.push_back(arg.data());
    }
    raw.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) {
        return false;
    }
    if (pid == 0) {
        int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::dup2(fd, STDOUT_FILENO);
            ::dup2(fd, STDERR_FILENO);
        }
        ::execv(raw[0], raw.data());
        ::_exit(127);
    }
    m_pid = pid;
    const auto until = std::chrono::steady_clock::now() + kStartTimeout;
    for (;;) {
        int status = 0;
        // With WNOHANG the call gives 0 while the child runs. A failed execv() shows up here too,
        // as exit status 127.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;  // it ended before it came up
            return false;
        }
        bool all = true;
        for (const Ser2netPort& port : m_ports) {
            all = all && Listening(port.tcpPort);
        }
        if (all) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= until) {
            Kill();
            return false;
        }
        std::this_thread::sleep_for(kStartPoll);
    }
}

void Ser2netServer::Kill() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
}

std::string Ser2netServer::Name(std::size_t index) const {
    const Ser2netPort& port = m_ports.at(index);
    return std::string(port.rfc2217 ? "rfc2217://" : "socket://") +
           "127.0.0.1:" + std::to_string(port.tcpPort);
}

std::string Ser2netServer::Output() const {
    return ReadText(m_folder + "/output.txt");
}

}  // namespace testsupport
