#pragma once
// Debian's ser2net in a child process, on loopback, with a configuration written here:
// each port a telnet(rfc2217) or a plain tcp accepter in front of a serial device (a
// simulator's pseudo-terminal). The configuration and the pid file live in a temporary
// folder of its own, removed when the object goes.

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

struct Ser2netPort {
    bool rfc2217 = true;  // telnet(rfc2217), else a plain tcp accepter (socket://)
    std::string device;   // the serial device it serves
    int baud = 38400;     // the device's rate as the server sets it up (8N1)
    // ser2net's own short wait after each character from the device before it sends on
    // (its default); off, answers go on at once, so runs that are not about the
    // network's delays are not slowed by it.
    bool charDelay = false;
    int tcpPort = 0;  // 0: a free port is chosen at Start
};

class Ser2netServer {
public:
    explicit Ser2netServer(std::vector<Ser2netPort> ports);
    ~Ser2netServer();  // kills it if it still runs, removes the folder
    Ser2netServer(const Ser2netServer&) = delete;
    Ser2netServer& operator=(const Ser2netServer&) = delete;

    // Writes the configuration, starts ser2net and waits until every accepter listens;
    // false (see Output()) when it did not come up.
    bool Start();
    // Ends it at once (SIGKILL), as a server that crashes or loses power, and reaps it.
    void Kill();
    bool Running() const { return m_pid > 0; }

    // rfc2217://127.0.0.1:P or socket://127.0.0.1:P for the port of that index.
    std::string Name(std::size_t index) const;
    const std::vector<Ser2netPort>& Ports() const { return m_ports; }
    // What ser2net wrote to stdout and stderr.
    std::string Output() const;

    // Where the program is; empty when it is not installed.
    static std::string ProgramPath();

private:
    std::string Configuration() const;

    std::vector<Ser2netPort> m_ports;
    std::string m_folder;
    pid_t m_pid = -1;
};

// A TCP port on 127.0.0.1 that nothing listens on at the moment of asking.
int FreeTcpPort();

}  // namespace testsupport
