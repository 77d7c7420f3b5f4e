#pragma once
// Small fixtures shared by the link tests: the link's log lines captured while a test
// runs, a loopback TCP listener that plays the far end, and a clock helper.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/DebugOutput.h"
#include "tests/support/PtyPair.h"

namespace linktest {

// Lets the transports' level-1 ccComm lines through the event log and collects every
// DebugOutput message (log lines and socket traces) until it goes.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> Messages() const;
    // Number of messages that contain the text.
    int Count(const std::string& text) const;
    bool Contains(const std::string& text) const { return Count(text) > 0; }
    void Clear();

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_messages;
    platform::DebugSink m_previous;
};

// A TCP listener on 127.0.0.1 at a free port; accepts one peer at a time.
class TcpListener {
public:
    explicit TcpListener(int backlog = 4);
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    bool IsValid() const { return m_listener >= 0; }
    int Port() const { return m_port; }
    // Waits up to timeoutMs for a peer; false when none came.
    bool Accept(int timeoutMs);
    bool Send(const std::string& bytes);
    // Collects what the peer sent until timeoutMs passes with nothing new.
    std::string Receive(int timeoutMs);
    void ClosePeer();

private:
    int m_listener = -1;
    int m_peer = -1;
    int m_port = 0;
};

// Lists a device path in the port catalog (through ZANFER_UPDATE_PORTS) while it lives,
// so that it can be opened by number.
class CatalogEntry {
public:
    explicit CatalogEntry(const std::string& devicePath);
    ~CatalogEntry();
    CatalogEntry(const CatalogEntry&) = delete;
    CatalogEntry& operator=(const CatalogEntry&) = delete;
    // The entry's number in platform::ListPorts(); 0 when it is not listed.
    int Number() const { return m_number; }

private:
    int m_number = 0;
};

// Plays a running instrument by hand on a pseudo-terminal: a thread splits what arrives
// into commands at line feeds (carriage returns and empty commands dropped) and sends
// what the script returns for each (nothing for an empty answer).
class ScriptedInstrument {
public:
    using Script = std::function<std::string(const std::string& command)>;
    explicit ScriptedInstrument(Script script);
    ~ScriptedInstrument();  // stops the thread
    ScriptedInstrument(const ScriptedInstrument&) = delete;
    ScriptedInstrument& operator=(const ScriptedInstrument&) = delete;

    const std::string& DevicePath() const { return m_pty.SlavePath(); }
    testsupport::PtyPair& Pty() { return m_pty; }
    std::vector<std::string> Commands() const;
    int CountOf(const std::string& command) const;

private:
    void Serve();

    testsupport::PtyPair m_pty;
    Script m_script;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_commands;
    std::thread m_thread;
};

// A loopback port where nothing listens (bound once, then released).
int UnusedTcpPort();

inline long ElapsedMs(std::chrono::steady_clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count());
}

// Polls the condition every 5 ms for at most timeoutMs.
template <typename Condition>
bool WaitFor(Condition condition, int timeoutMs) {
    auto start = std::chrono::steady_clock::now();
    while (!condition()) {
        if (ElapsedMs(start) > timeoutMs) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace linktest
