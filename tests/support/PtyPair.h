#pragma once
// A real pseudo-terminal pair for tests: the master end plays the far side of a
// serial line, the slave path is what the code under test opens.

#include <string>

#include "platform/PseudoTerminal.h"

namespace testsupport {

class PtyPair {
public:
    PtyPair();  // opens the master in raw mode; IsValid() tells whether it worked
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool IsValid() const { return m_pty.IsOpen(); }
    int MasterFd() const { return m_pty.MasterFd(); }
    const std::string& SlavePath() const { return m_pty.SlavePath(); }

    // Writes all bytes to the master side.
    bool Send(const std::string& bytes);
    // Collects what the slave side wrote, until timeoutMs passes with nothing new.
    std::string Receive(int timeoutMs);
    // Writes from the slave side, without reading on the master, until the line takes no
    // more: the slave's writes then wait, as on a USB-serial bridge that stalled. True
    // when the line is full.
    bool FillTowardsMaster();
    // Closes the master: the slave side then sees the line hang up.
    void HangUp();

private:
    platform::PseudoTerminal m_pty;
};

}  // namespace testsupport
