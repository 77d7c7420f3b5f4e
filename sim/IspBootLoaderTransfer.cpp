// The boot loader's write to RAM: the W command, then the uuencoded data lines, each
// echoed, and the checksum after every 20 lines and at the end, answered OK or RESEND.

#include <algorithm>

#include "sim/IspBootLoader.h"

namespace sim {
namespace {

// The line and group sizes as the decoder counts them.
constexpr int kMaxLineBytes = static_cast<int>(kUuLineBytes);
constexpr int kLinesPerSum = static_cast<int>(kUuLinesPerSum);

int UuValue(char c) {
    return (static_cast<unsigned char>(c) - 0x20) & 0x3F;
}

bool UuCharValid(char c) {
    return c >= 0x20 && c <= 0x60;
}

}  // namespace

int IspBootLoader::WriteToRam(const std::vector<uint32_t>& args) {
    if (args.size() != 2) {
        return PARAM_ERROR;
    }
    uint32_t address = args[0];
    uint32_t count = args[1];
    if (address % 4 != 0) {
        return ADDR_ERROR;
    }
    if (count % 4 != 0 || count == 0) {
        return COUNT_ERROR;
    }
    if (address < kRamUserBase || !InRam(address, count)) {
        return ADDR_NOT_MAPPED;
    }
    m_writeAddress = m_blockAddress = address;
    m_writeRemaining = m_blockRemaining = count;
    m_blockSum = 0;
    m_blockLines = 0;
    m_blockBad = false;
    m_transferLines = 0;
    m_transferStart = address;
    m_transferCount = count;
    m_stage = Stage::Data;
    return CMD_SUCCESS;
}

void IspBootLoader::OnDataLine(const std::string& line) {
    ++m_transferLines;
    ++m_blockLines;
    int length = line.empty() ? 0 : UuValue(line[0]);
    // Four characters for every three bytes begun.
    std::size_t chars = (static_cast<std::size_t>(length) + 2) / 3 * 4;
    bool wellFormed = length > 0 && length <= kMaxLineBytes && line.size() == 1 + chars &&
                      std::all_of(line.begin(), line.end(), UuCharValid) &&
                      static_cast<uint32_t>(length) <= m_writeRemaining;
    if (!wellFormed) {
        // The chip decodes whatever came; the checksum then shows the damage.
        m_blockBad = true;
    }
    if (length > kMaxLineBytes) {
        length = 0;
    }
    length = std::min(length, static_cast<int>(m_writeRemaining));
    auto value = [&](std::size_t at) { return at < line.size() ? UuValue(line[at]) : 0; };
    for (int i = 0; i < length; ++i) {
        std::size_t group = 1 + static_cast<std::size_t>(i / 3) * 4;
        int v0 = value(group), v1 = value(group + 1), v2 = value(group + 2), v3 = value(group + 3);
        int decoded = i % 3 == 0   ? (v0 << 2) | (v1 >> 4)
                      : i % 3 == 1 ? ((v1 & 15) << 4) | (v2 >> 2)
                                   : ((v2 & 3) << 6) | v3;
        auto byte = static_cast<uint8_t>(decoded);
        m_ram[m_writeAddress - kRamBase] = byte;
        ++m_writeAddress;
        m_blockSum += byte;
    }
    m_writeRemaining -= static_cast<uint32_t>(length);
    if (m_blockLines == kLinesPerSum || m_writeRemaining == 0) {
        m_stage = Stage::Checksum;
    }
    // Decoding and storing the line takes the chip a while before it reads on; what comes
    // meanwhile waits in its receive FIFO.
    m_unit.BusyFor(m_unit.GetOptions().lineEndBusyUs / 1000.0);
}

void IspBootLoader::OnChecksum(const std::string& line) {
    long block = m_unit.NextChecksumBlockNumber();
    bool faulted = block == m_unit.GetOptions().faults.resendOnChecksumBlock;
    bool matches = IsDecimal(line) && !m_blockBad && std::stoull(line) == m_blockSum;
    Event event;
    event.type = "checksum";
    event.Add("block", block).Add("lines", m_blockLines).Add("sum", m_blockSum).Add("text", line);
    if (faulted) {
        Event fault;
        fault.type = "fault";
        fault.Add("fault", "resend").Add("block", block);
        m_unit.Record(fault);
    }
    if (matches && !faulted) {
        event.Add("reply", "OK");
        m_unit.Record(event);
        m_unit.Send("OK\r\n");
        m_blockAddress = m_writeAddress;
        m_blockRemaining = m_writeRemaining;
        m_stage = m_writeRemaining == 0 ? Stage::Commands : Stage::Data;
        if (m_writeRemaining == 0) {
            EndTransfer();
        }
    } else {
        // The host sends the block again from its first line.
        event.Add("reply", "RESEND");
        m_unit.Record(event);
        m_unit.Send("RESEND\r\n");
        m_writeAddress = m_blockAddress;
        m_writeRemaining = m_blockRemaining;
        m_stage = Stage::Data;
    }
    m_blockSum = 0;
    m_blockLines = 0;
    m_blockBad = false;
}

void IspBootLoader::EndTransfer() {
    Event event;
    event.type = "data";
    event.Add("ram", m_transferStart).Add("count", m_transferCount).Add("lines", m_transferLines);
    m_unit.Record(event);
}

}  // namespace sim
