#pragma once
// A hand-written far end for the simulator's tests: raw bytes over the pseudo-terminal
// through the platform's serial device, with just enough ISP knowledge (sync, commands,
// uuencoded lines) to drive the boot loader the way a careful programmer would.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/SerialDevice.h"

namespace simtest {

constexpr uint32_t kRamBuffer = 0x40000200;
constexpr int kReplyTimeoutMs = 2000;

class Peer {
public:
    bool Open(const std::string& path);
    void Close() { m_device.Close(); }
    platform::SerialDevice& Device() { return m_device; }

    void Write(const std::string& bytes);
    // Reads until `lines` line feeds have come (or the time is over).
    std::string ReadLines(int lines, int timeoutMs = kReplyTimeoutMs);
    // Reads until nothing more comes for quietMs.
    std::string ReadQuiet(int quietMs);
    // Writes and reads the given number of lines.
    std::string Exchange(const std::string& bytes, int lines);

    // "?" / "Synchronized" / "12000" with their expected answers; true when all matched.
    bool SyncIsp();
    // Sends an ISP command ("P 1 2") with CR LF, checks the echo and returns the status
    // line (without its line end), or "no echo: <what came>".
    std::string Command(const std::string& command, int extraLines = 0);
    // The status's following lines of the last Command (for J, K, M, I).
    const std::string& Extra() const { return m_extra; }

    // Writes data to RAM at the buffer through W, uuencoded, 20 lines per checksum.
    // True when every echo, every "OK" and the status were right.
    bool WriteRam(const std::vector<uint8_t>& data, uint32_t address = kRamBuffer);
    // Programs one flash block: prepare, copy of `size` bytes from the RAM buffer.
    std::string PrepareAndCopy(int firstSector, int lastSector, uint32_t flash, uint32_t size);

private:
    platform::SerialDevice m_device;
    std::string m_extra;
};

// One data line: length character, uuencoded bytes, CR LF.
std::string UuLine(const uint8_t* data, std::size_t size);
// Image of size bytes with a pattern that differs between offsets.
std::vector<uint8_t> Pattern(std::size_t size, uint32_t seed);
// A program whose eight vector words sum to zero, carrying the version marker.
std::vector<uint8_t> ProgramWithMarker(std::size_t size, const std::string& version, int build);

}  // namespace simtest
