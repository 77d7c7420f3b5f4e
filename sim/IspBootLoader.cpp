#include "sim/IspBootLoader.h"

#include <algorithm>

namespace sim {
namespace {

// The chip's command buffer; a longer line is no command it knows.
constexpr std::size_t kMaxLine = 128;
// The code that the unlock command must carry.
constexpr uint32_t kUnlockCode = 23130;
// Data lines carry at most 45 bytes; a checksum follows every 20 lines.
constexpr int kMaxLineBytes = 45;
constexpr int kLinesPerBlock = 20;
// Copy to flash takes these byte counts; the 8 KiB copy only on parts that allow it.
constexpr uint32_t kCopySizes[] = {256, 512, 1024, 4096, 8192};
// Flash destination of a copy must be on a 256-byte boundary.
constexpr uint32_t kCopyAlignment = 256;
// In ISP mode the boot block's vectors are mapped over flash bytes 0 to 63, so that is
// what a compare or read of them sees.
constexpr uint32_t kRemappedVectorBytes = 64;
// Boot code version, sent as two lines (minor, major).
constexpr const char* kBootCodeVersion = "12\r\n2\r\n";
// The oscillator frequencies (kHz) the boot loader can work with.
constexpr uint32_t kMinOscillatorKHz = 10;
constexpr uint32_t kMaxOscillatorKHz = 25000;
constexpr uint32_t kBaudRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};

uint8_t RemappedVectorByte(uint32_t address) {
    // A branch-to-self table ("B ." = 0xEAFFFFFE) as the boot block keeps it.
    static const uint8_t kWord[4] = {0xFE, 0xFF, 0xFF, 0xEA};
    return kWord[address % 4];
}

// Parses "<letter>[ <decimal>]..." with single spaces; false for anything else.
bool ParseArguments(const std::string& line, std::vector<uint32_t>& args) {
    args.clear();
    std::size_t pos = 1;
    while (pos < line.size()) {
        if (line[pos] != ' ' || pos + 1 >= line.size()) {
            return false;
        }
        std::size_t end = line.find(' ', pos + 1);
        std::string number = line.substr(pos + 1, end == std::string::npos ? end : end - pos - 1);
        if (number.empty() || number.size() > 10 ||
            number.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        unsigned long long value = std::stoull(number);
        if (value > 0xFFFFFFFFull) {
            return false;
        }
        args.push_back(static_cast<uint32_t>(value));
        pos = end == std::string::npos ? line.size() : end;
    }
    return true;
}

bool IsDecimal(const std::string& text) {
    return !text.empty() && text.size() <= 10 &&
           text.find_first_not_of("0123456789") == std::string::npos;
}

int UuValue(char c) {
    return (static_cast<unsigned char>(c) - 0x20) & 0x3F;
}

bool UuCharValid(char c) {
    return c >= 0x20 && c <= 0x60;
}

Event CommandEvent(const std::string& text) {
    Event event;
    event.type = "command";
    event.Add("mode", "isp").Add("text", text);
    return event;
}

}  // namespace

IspBootLoader::IspBootLoader(Unit& unit, const ChipPart& part)
    : m_unit(unit),
      m_part(part),
      m_prepared(part.sectorSizes.size(), false),
      m_ram(static_cast<std::size_t>(part.ramKiB) * 1024, 0) {}

void IspBootLoader::OnByte(unsigned char byte) {
    if (m_stage == Stage::AwaitSync) {
        // Autobaud: only "?" is seen; the boot loader does not echo it.
        if (byte == '?') {
            m_unit.Record(CommandEvent("?"));
            m_unit.Send("Synchronized\r\n");
            m_stage = Stage::AwaitConfirm;
        }
        return;
    }
    // Once the rate is measured the chip reads lines with echo on: a further "?" is an
    // ordinary character of the confirmation line, not a new autobaud.
    if (m_line.empty() && m_stage == Stage::Data) {
        m_dataLineNumber = m_unit.NextDataLineNumber();
        m_linePosition = 0;
    }
    Echo(byte);
    ++m_linePosition;
    if (byte == '\n') {
        std::string line;
        line.swap(m_line);
        m_dataLineNumber = 0;
        OnLine(line);
        return;
    }
    if (m_line.size() < kMaxLine) {
        m_line += static_cast<char>(byte);
    }
}

void IspBootLoader::Echo(unsigned char byte) {
    if (!m_echo) {
        return;
    }
    long corrupt = m_unit.GetOptions().faults.corruptEchoOfDataLine;
    if (m_dataLineNumber != 0 && m_dataLineNumber == corrupt && m_linePosition == 1) {
        Event event;
        event.type = "fault";
        event.Add("fault", "corrupt-echo").Add("line", m_dataLineNumber);
        m_unit.Record(event);
        byte = byte == '!' ? '"' : '!';
    }
    m_unit.Send(std::string(1, static_cast<char>(byte)));
}

void IspBootLoader::OnLine(const std::string& raw) {
    // The boot loader takes CR LF or LF as the line end.
    std::string line = !raw.empty() && raw.back() == '\r' ? raw.substr(0, raw.size() - 1) : raw;
    switch (m_stage) {
        case Stage::AwaitConfirm:
            OnConfirm(line);
            break;
        case Stage::AwaitOscillator:
            OnOscillator(line);
            break;
        case Stage::Commands:
            OnCommand(line);
            break;
        case Stage::Data:
            OnDataLine(line);
            break;
        case Stage::Checksum:
            OnChecksum(line);
            break;
        case Stage::AwaitSync:
            break;
    }
}

void IspBootLoader::OnConfirm(const std::string& line) {
    Event event = CommandEvent(line);
    if (line == "Synchronized") {
        event.Add("reply", "OK");
        m_unit.Record(event);
        m_unit.Send("OK\r\n");
        m_stage = Stage::AwaitOscillator;
        return;
    }
    // Anything else is a failed autobaud: back to waiting for "?".
    m_unit.Record(event);
    m_stage = Stage::AwaitSync;
}

void IspBootLoader::OnOscillator(const std::string& line) {
    Event event = CommandEvent(line);
    if (IsDecimal(line) && std::stoul(line) >= kMinOscillatorKHz &&
        std::stoul(line) <= kMaxOscillatorKHz) {
        event.Add("reply", "OK");
        m_unit.Record(event);
        m_unit.Send("OK\r\n");
        m_stage = Stage::Commands;
        return;
    }
    m_unit.Record(event);
}

void IspBootLoader::OnCommand(const std::string& line) {
    if (line.empty()) {
        return;  // extra line ends are ignored
    }
    std::vector<uint32_t> args;
    char letter = line[0];
    int status = INVALID_COMMAND;
    Event event = CommandEvent(line);
    if (m_unit.TakeRefusal(letter)) {
        status = m_unit.GetOptions().faults.refuse.status;
        Event fault;
        fault.type = "fault";
        fault.Add("fault", "refuse").Add("command", line).Add("status", status);
        m_unit.Record(fault);
    } else if (letter == 'G') {
        status = Go(line);
    } else if (!ParseArguments(line, args)) {
        status = std::string("UAWPCEMGIJKB").find(letter) == std::string::npos ? INVALID_COMMAND
                                                                               : PARAM_ERROR;
    } else {
        status = Execute(letter, args);
    }
    event.Add("status", status);
    m_unit.Record(event);
    Status(status);
    if (m_going) {
        StartCode();
    }
}

void IspBootLoader::Status(int status) {
    m_unit.Send(std::to_string(status) + "\r\n" + m_afterStatus);
    m_afterStatus.clear();
}

int IspBootLoader::Execute(char letter, const std::vector<uint32_t>& args) {
    switch (letter) {
        case 'U':
            return Unlock(args);
        case 'A':
            return SetEcho(args);
        case 'B':
            return SetBaud(args);
        case 'W':
            return WriteToRam(args);
        case 'P':
            return Prepare(args);
        case 'E':
            return Erase(args);
        case 'C':
            return Copy(args);
        case 'M':
            return Compare(args);
        case 'I':
            return BlankCheck(args);
        case 'J':
            if (!args.empty()) {
                return PARAM_ERROR;
            }
            m_afterStatus = std::to_string(m_part.idCode) + "\r\n";
            return CMD_SUCCESS;
        case 'K':
            if (!args.empty()) {
                return PARAM_ERROR;
            }
            m_afterStatus = kBootCodeVersion;
            return CMD_SUCCESS;
        default:
            return INVALID_COMMAND;
    }
}

int IspBootLoader::Unlock(const std::vector<uint32_t>& args) {
    if (args.size() != 1) {
        return PARAM_ERROR;
    }
    if (args[0] != kUnlockCode) {
        return INVALID_CODE;
    }
    m_unlocked = true;
    return CMD_SUCCESS;
}

int IspBootLoader::SetEcho(const std::vector<uint32_t>& args) {
    if (args.size() != 1 || args[0] > 1) {
        return PARAM_ERROR;
    }
    m_echo = args[0] == 1;
    return CMD_SUCCESS;
}

int IspBootLoader::SetBaud(const std::vector<uint32_t>& args) {
    if (args.size() != 2) {
        return PARAM_ERROR;
    }
    if (std::find(std::begin(kBaudRates), std::end(kBaudRates), args[0]) == std::end(kBaudRates)) {
        return INVALID_BAUD_RATE;
    }
    return args[1] == 1 || args[1] == 2 ? CMD_SUCCESS : INVALID_STOP_BIT;
}

bool IspBootLoader::ValidSectors(uint32_t first, uint32_t last) const {
    return first <= last && last < m_part.sectorSizes.size();
}

bool IspBootLoader::InFlash(uint32_t address, uint32_t count) const {
    uint64_t end = uint64_t{address} + count;
    return end <= m_part.ProgrammableSize();
}

bool IspBootLoader::InRam(uint32_t address, uint32_t count) const {
    uint64_t end = uint64_t{address} + count;
    return address >= kRamBase && end <= kRamBase + m_ram.size();
}

int IspBootLoader::Prepare(const std::vector<uint32_t>& args) {
    if (args.size() != 2) {
        return PARAM_ERROR;
    }
    if (!ValidSectors(args[0], args[1])) {
        return INVALID_SECTOR;
    }
    std::fill(m_prepared.begin() + args[0], m_prepared.begin() + args[1] + 1, true);
    Event event;
    event.type = "prepared";
    event.Add("first", args[0]).Add("last", args[1]);
    m_unit.Record(event);
    return CMD_SUCCESS;
}

int IspBootLoader::Erase(const std::vector<uint32_t>& args) {
    if (!m_unlocked) {
        return CMD_LOCKED;
    }
    if (args.size() != 2) {
        return PARAM_ERROR;
    }
    if (!ValidSectors(args[0], args[1])) {
        return INVALID_SECTOR;
    }
    for (uint32_t s = args[0]; s <= args[1]; ++s) {
        if (!m_prepared[s]) {
            return SECTOR_NOT_PREPARED_FOR_WRITE_OPERATION;
        }
    }
    m_unit.GetFlash().EraseSectors(static_cast<int>(args[0]), static_cast<int>(args[1]));
    // A finished erase protects every sector again.
    std::fill(m_prepared.begin(), m_prepared.end(), false);
    Event event;
    event.type = "erased";
    event.Add("first", args[0]).Add("last", args[1]);
    m_unit.Record(event);
    return CMD_SUCCESS;
}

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
    std::size_t chars = static_cast<std::size_t>((length + 2) / 3 * 4);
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
    if (m_blockLines == kLinesPerBlock || m_writeRemaining == 0) {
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

int IspBootLoader::Copy(const std::vector<uint32_t>& args) {
    if (!m_unlocked) {
        return CMD_LOCKED;
    }
    if (args.size() != 3) {
        return PARAM_ERROR;
    }
    uint32_t flash = args[0], ram = args[1], count = args[2];
    if (flash % kCopyAlignment != 0) {
        return DST_ADDR_ERROR;
    }
    if (ram % 4 != 0) {
        return SRC_ADDR_ERROR;
    }
    bool sizeAllowed =
        std::find(std::begin(kCopySizes), std::end(kCopySizes), count) != std::end(kCopySizes) &&
        count <= m_part.maxCopySize;
    if (!sizeAllowed) {
        return COUNT_ERROR;
    }
    if (!InFlash(flash, count)) {
        return DST_ADDR_NOT_MAPPED;
    }
    if (!InRam(ram, count)) {
        return SRC_ADDR_NOT_MAPPED;
    }
    int first = m_part.SectorOf(flash);
    int last = m_part.SectorOf(flash + count - 1);
    for (int s = first; s <= last; ++s) {
        if (!m_prepared[static_cast<std::size_t>(s)]) {
            return SECTOR_NOT_PREPARED_FOR_WRITE_OPERATION;
        }
    }
    m_unit.GetFlash().Program(flash, &m_ram[ram - kRamBase], count);
    std::fill(m_prepared.begin(), m_prepared.end(), false);
    Event event;
    event.type = "copied";
    event.Add("flash", flash)
        .Add("ram", ram)
        .Add("count", count)
        .Add("first", first)
        .Add("last", last);
    m_unit.Record(event);
    return CMD_SUCCESS;
}

uint8_t IspBootLoader::ReadMemory(uint32_t address) const {
    if (address < kRemappedVectorBytes) {
        return RemappedVectorByte(address);
    }
    if (address >= kRamBase) {
        return m_ram[address - kRamBase];
    }
    return m_unit.GetFlash().Bytes()[address];
}

int IspBootLoader::Compare(const std::vector<uint32_t>& args) {
    if (args.size() != 3) {
        return PARAM_ERROR;
    }
    uint32_t a = args[0], b = args[1], count = args[2];
    if (a % 4 != 0 || b % 4 != 0) {
        return ADDR_ERROR;
    }
    if (count % 4 != 0) {
        return COUNT_ERROR;
    }
    auto mapped = [&](uint32_t address) {
        return InFlash(address, count) || InRam(address, count);
    };
    if (!mapped(a) || !mapped(b)) {
        return ADDR_NOT_MAPPED;
    }
    Event event;
    event.type = "compared";
    event.Add("first", a).Add("second", b).Add("count", count);
    for (uint32_t i = 0; i < count; ++i) {
        if (ReadMemory(a + i) != ReadMemory(b + i)) {
            // The reply names the offset of the first difference after the status.
            m_afterStatus = std::to_string(i) + "\r\n";
            event.Add("mismatch_at", i);
            m_unit.Record(event);
            return COMPARE_ERROR;
        }
    }
    m_unit.Record(event);
    return CMD_SUCCESS;
}

int IspBootLoader::BlankCheck(const std::vector<uint32_t>& args) {
    if (args.size() != 2) {
        return PARAM_ERROR;
    }
    if (!ValidSectors(args[0], args[1])) {
        return INVALID_SECTOR;
    }
    uint32_t begin = m_part.SectorStart(args[0]);
    uint32_t end = m_part.SectorStart(args[1] + 1);
    for (uint32_t a = std::max(begin, kRemappedVectorBytes); a < end; a += 4) {
        uint32_t word = 0;
        for (int i = 3; i >= 0; --i) {
            word = word << 8 | m_unit.GetFlash().Bytes()[a + static_cast<uint32_t>(i)];
        }
        if (word != 0xFFFFFFFF) {
            m_afterStatus = std::to_string(a) + "\r\n" + std::to_string(word) + "\r\n";
            return SECTOR_NOT_BLANK;
        }
    }
    return CMD_SUCCESS;
}

int IspBootLoader::Go(const std::string& line) {
    if (!m_unlocked) {
        return CMD_LOCKED;
    }
    // "G <address> <mode>": A runs ARM code (word aligned), T Thumb code (halfword).
    std::size_t space = line.rfind(' ');
    std::vector<uint32_t> args;
    if (space == std::string::npos || space < 2 || !ParseArguments(line.substr(0, space), args) ||
        args.size() != 1) {
        return PARAM_ERROR;
    }
    std::string mode = line.substr(space + 1);
    if (mode != "A" && mode != "T") {
        return PARAM_ERROR;
    }
    uint32_t address = args[0];
    if (address % (mode == "A" ? 4 : 2) != 0) {
        return ADDR_ERROR;
    }
    if (!InFlash(address, 4) && !InRam(address, 4)) {
        return ADDR_NOT_MAPPED;
    }
    m_goAddress = address;
    m_going = true;
    return CMD_SUCCESS;
}

void IspBootLoader::StartCode() {
    m_going = false;
    Event event;
    event.type = "go";
    event.Add("address", m_goAddress);
    m_unit.Record(event);
    if (m_goAddress >= kRamBase) {
        m_unit.EnterMode(Mode::Halted, "go to code in RAM");
    } else {
        m_unit.RunUserCode("go");
    }
}

}  // namespace sim
