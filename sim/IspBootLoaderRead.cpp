// The boot loader's read of memory: the R command, answered with its status and then the
// bytes as uuencoded lines of at most 45 bytes, the sum of the raw bytes after every 20
// lines and after the last, each sum answered by the host with OK (go on) or RESEND (the
// group again). Reads see memory as the chip in its boot loader maps it: flash bytes 0
// to 63 are the boot block's vectors (ReadMemory).

#include <algorithm>

#include "sim/IspBootLoader.h"

namespace sim {
namespace {

constexpr uint32_t kGroupBytes = kUuLineBytes * kUuLinesPerSum;

// The uuencode alphabet as the boot loader writes it: value 0 is the grave accent.
char UuChar(uint32_t value) {
    value &= 0x3F;
    return value == 0 ? '`' : static_cast<char>(value + 0x20);
}

std::string UuLine(const std::vector<uint8_t>& bytes) {
    std::string line(1, static_cast<char>(0x20 + bytes.size()));
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t b0 = bytes[i];
        uint32_t b1 = i + 1 < bytes.size() ? bytes[i + 1] : 0;
        uint32_t b2 = i + 2 < bytes.size() ? bytes[i + 2] : 0;
        line += UuChar(b0 >> 2);
        line += UuChar((b0 << 4) | (b1 >> 4));
        line += UuChar((b1 << 2) | (b2 >> 6));
        line += UuChar(b2);
    }
    return line + "\r\n";
}

Event ReadEvent(uint32_t address, uint32_t count) {
    Event event;
    event.type = "read";
    event.Add("address", address).Add("count", count);
    return event;
}

}  // namespace

int IspBootLoader::ReadMemoryCommand(const std::vector<uint32_t>& args) {
    if (args.size() != 2) {
        return PARAM_ERROR;
    }
    // The protection that keeps the flash from being changed keeps it from being read.
    if (m_unit.GetOptions().faults.codeProtected) {
        return CODE_READ_PROTECTION_ENABLED;
    }
    uint32_t address = args[0];
    uint32_t count = args[1];
    if (address % 4 != 0) {
        return ADDR_ERROR;
    }
    if (count % 4 != 0 || count == 0) {
        return COUNT_ERROR;
    }
    if (!InFlash(address, count) && !InRam(address, count)) {
        return ADDR_NOT_MAPPED;
    }
    m_readGroupAddress = address;
    m_readRemaining = count;
    m_unit.Record(ReadEvent(address, count));
    // The data follows the status line at once.
    m_afterStatus = ReadGroup();
    m_stage = Stage::ReadAcknowledge;
    return CMD_SUCCESS;
}

// The group at m_readGroupAddress: its lines and its sum, as the chip sends them (the
// corrupted-line fault changes one character of one line, once, but not the sum).
std::string IspBootLoader::ReadGroup() {
    m_readGroupBytes = std::min(m_readRemaining, kGroupBytes);
    std::string text;
    uint32_t sum = 0;
    for (uint32_t offset = 0; offset < m_readGroupBytes; offset += kUuLineBytes) {
        std::vector<uint8_t> bytes;
        for (uint32_t i = offset; i < std::min(offset + kUuLineBytes, m_readGroupBytes); ++i) {
            bytes.push_back(ReadMemory(m_readGroupAddress + i));
            sum += bytes.back();
        }
        std::string line = UuLine(bytes);
        const long number = m_unit.NextReadLineNumber();
        if (number == m_unit.GetOptions().faults.corruptReadLine) {
            line[1] = line[1] == '!' ? '"' : '!';
            Event fault;
            fault.type = "fault";
            fault.Add("fault", "corrupt-read-line").Add("line", number);
            m_unit.Record(fault);
        }
        text += line;
    }
    return text + std::to_string(sum) + "\r\n";
}

void IspBootLoader::OnReadAcknowledge(const std::string& line) {
    Event event;
    event.type = "read-acknowledge";
    event.Add("address", m_readGroupAddress).Add("text", line);
    m_unit.Record(event);
    if (line == "RESEND") {
        m_unit.Send(ReadGroup());
        return;
    }
    if (line != "OK") {
        // Anything else ends the read; the boot loader waits for a command again.
        m_stage = Stage::Commands;
        return;
    }
    m_readGroupAddress += m_readGroupBytes;
    m_readRemaining -= m_readGroupBytes;
    if (m_readRemaining == 0) {
        m_stage = Stage::Commands;
        return;
    }
    m_unit.Send(ReadGroup());
}

}  // namespace sim
