#pragma once
// A pseudo-terminal pair: the master plays the far side of a serial line, the slave's
// path is what a serial port opener opens. The simulator serves its instrument on one;
// the tests' pty pair is one.

#include <cstddef>
#include <string>

namespace platform {

class PseudoTerminal {
public:
    enum class MasterIo { Blocking, NonBlocking };
    enum class Slave {
        Released,
        // A slave descriptor of the pair's own, never locked and never read: the
        // updater can close and reopen the device without the master seeing a hang-up,
        // and the line settings survive between its opens.
        Held,
    };

    PseudoTerminal() = default;
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // Creates the pair with its line raw, 8N1 at 38400 baud. On failure LastErrorText()
    // says which step failed and why.
    bool Open(MasterIo io, Slave slave);
    // Publishes the slave device under a symbolic link (replacing a stale link, never
    // another kind of file).
    bool Publish(const std::string& linkPath);
    // Closes both ends and removes the link: to whoever holds the slave the line hangs up.
    void Close();

    bool IsOpen() const { return m_master >= 0; }
    // For waiting on the master beside other descriptors (WakePipe::Wait).
    int MasterFd() const { return m_master; }
    const std::string& SlavePath() const { return m_slavePath; }

    // On the master, without waiting when it is non-blocking: the count, or -1 with the
    // system's error in *error when asked for (also when nothing can be read or written
    // now). The error belongs to the call: the simulator reads the master on one thread
    // while a test writes it on another, and the object keeps no error of theirs.
    long ReadMaster(void* buffer, std::size_t size, int* error = nullptr);
    long WriteMaster(const void* data, std::size_t size, int* error = nullptr);
    // The rate the far end set on its side; a master sees the slave's settings. 0 for a
    // rate the table does not know, -1 when the settings cannot be read.
    int FarEndBaud() const;

    // Why Open or Publish failed.
    int LastError() const { return m_lastError; }
    const std::string& LastErrorText() const { return m_lastErrorText; }

private:
    bool Fail(const std::string& what);
    void RemoveLink();

    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
    std::string m_linkPath;
    int m_lastError = 0;
    std::string m_lastErrorText;
};

}  // namespace platform
