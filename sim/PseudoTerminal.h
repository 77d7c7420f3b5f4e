#pragma once
// The instrument's end of the line: a pseudo-terminal whose master side the simulator
// serves. The simulator keeps a slave descriptor of its own (never locked, never read)
// so that the updater can close and reopen the device without the master seeing a
// hang-up, and so that the line settings survive between its opens.

#include <string>

namespace sim {

class PseudoTerminal {
public:
    PseudoTerminal() = default;
    ~PseudoTerminal() { Close(); }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // Creates the pair in raw mode, 8N1 at 38400 baud; the master is non-blocking.
    bool Open(std::string& error);
    // Publishes the slave device under a symbolic link (replacing a stale link, never
    // another kind of file).
    bool Publish(const std::string& linkPath, std::string& error);
    // Closes both ends and removes the link: to the updater the device is gone.
    void Close();

    bool IsOpen() const { return m_master >= 0; }
    int MasterFd() const { return m_master; }
    const std::string& SlavePath() const { return m_slavePath; }

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
    std::string m_linkPath;
};

}  // namespace sim
