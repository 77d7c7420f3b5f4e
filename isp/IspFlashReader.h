#pragma once
// Reading the chip's memory back through its boot loader's Read Memory command
// ("R <address> <count>"): the echo and status, then the bytes as uuencoded lines of at
// most 45 bytes, with the sum of the raw bytes after every 20 lines and after the last,
// which the host answers "OK" (the sum agrees) or "RESEND" (the group again). The boot
// loader echoes those answers as it echoes every line.
//
// The read goes in commands of a few groups each, so that a cancel is heard within a
// second: a command once taken is answered to its end (the boot loader waits for each
// group's answer and would take anything else for one), and the cancel's Go follows at
// the chip's prompt.

#include <cstdint>
#include <string>
#include <vector>

#include "isp/IspSession.h"
#include "outcome/Outcome.h"

// In its boot loader the chip maps the boot block's interrupt vectors over flash bytes 0
// to 63: a read (or a compare) of them sees those, not what the flash holds there.
inline constexpr uint32_t kIspRemappedVectorBytes = 64;
// A group the boot loader sends again this many times and still wrong ends the read.
inline constexpr int kIspReadRetries = 3;

class IspFlashReader {
public:
    IspFlashReader(IspSession& session, IspProgressSpan span);

    // Reads size bytes from address (both multiples of 4) into bytes. A cancel ends the
    // read after its current command, with the cancel's Go. Refused with the boot
    // loader's status (IspStep::Read: 19 under code read protection); ReadFailed when a
    // group stayed wrong after its retries or the line fell silent.
    Outcome Read(uint32_t address, uint32_t size, std::vector<uint8_t>& bytes);

private:
    Outcome ReadCommand(uint32_t address, uint32_t count, std::vector<uint8_t>& bytes);
    Outcome ReadGroup(uint32_t count, std::vector<uint8_t>& bytes);
    bool ReceiveGroup(uint32_t count, std::vector<uint8_t>& bytes);
    bool NextLine(std::string& line, const platform::Deadline& until);
    bool Acknowledge(const char* answer);
    uint32_t ChunkBytes() const;
    void UpdateProgress(uint32_t done, uint32_t size);

    IspSession& m_session;
    IspContext& m_context;
    IspProgressSpan m_span;
    std::string m_pending;  // bytes received and not yet taken as lines
};
