/*
 * Plays the chip's serial ISP boot loader as a state machine. After the "?" that OnByte waits for,
 * bytes are echoed and collected up to LF, and OnLine hands the line to the handler of the current
 * stage: confirmation, oscillator frequency, then commands and their data. OnCommand turns a line
 * into a status through a planned refusal, Go or Execute, records it and sends it. Extra reply
 * lines wait in m_afterStatus until Status sends them, and a successful Go only sets m_going, so
 * that code starts after its status has gone out.
 */
#include "sim/IspBootLoader.h"

#include <algorithm>

namespace sim {
namespace {

// The chip's command buffer; a longer line is no command it knows.
constexpr std::size_t kMaxLine = 128;
// The code that the unlock command must carry.
constexpr uint32_t kUnlockCode = 23130;
// Boot code version, sent as two lines (minor, major).
constexpr const char* kBootCodeVersion = "12\r\n2\r\n";
// The oscillator frequencies (kHz) the boot loader can work with.
constexpr uint32_t kMinOscillatorKHz = 10;
constexpr uint32_t kMaxOscillatorKHz = 25000;
constexpr uint32_t kBaudRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};

// Parses "<letter>[ <decimal>]..." with single spaces; false for anything else.
bool ParseArguments(const std::string& line, std::vector<uint32_t>& args) {
    args.clear();
    // Position 0 is the command letter, which the caller checks. "P 0 3" gives {0, 3}, and a bare
    // "J" gives no arguments and still succeeds. A trailing or doubled space is refused.
    std::size_t pos = 1;
    while (pos < line.size()) {
        if (line[pos] != ' ' || pos + 1 >= line.size()) {
            return false;
        }
        std::size_t end = line.find(' ', pos + 1);
        std::string number = line.substr(pos + 1, end == std::string::npos ? end : end - pos - 1);
        // Ten digits are enough for 4294967295 and keep stoull from overflowing; a larger
        // ten-digit number such as 9999999999 is caught by the range check below.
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

Event CommandEvent(const std::string& text) {
    Event event;
    event.type = "command";
    event.Add("mode", "isp").Add("text", text);
    return event;
}

}  // namespace

bool IspBootLoader::IsDecimal(const std::string& text) {
    return !text.empty() && text.size() <= 10 &&
           text.find_first_not_of("0123456789") == std::string::npos;
}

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
    // The echo goes out before the line is handled, so the host sees its own line end ahead of the
    // reply.
    Echo(byte);
    ++m_linePosition;
    if (byte == '\n') {
        std::string line;
        line.swap(m_line);
        // Zero means that no data line is under way, which keeps the corrupt-echo fault away from
        // the lines of other stages.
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
    // Positions count from 0 and advance after the echo, so 1 is the second character of the line.
    // Only the echoed copy changes: OnByte still stores the byte that came in.
    if (m_dataLineNumber != 0 && m_dataLineNumber == corrupt && m_linePosition == 1) {
        Event event;
        event.type = "fault";
        event.Add("fault", "corrupt-echo").Add("line", m_dataLineNumber);
        m_unit.Record(event);
        // The substitute must differ from the real byte, so a '!' is echoed as a double quote
        // instead.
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
        case Stage::ReadAcknowledge:
            OnReadAcknowledge(line);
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
    // A frequency that is not a number or is out of range gets no reply, and the stage stays as it
    // is, so the host can send another line.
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
    // A planned refusal comes before any parsing, so the refused command has no effect and only
    // its status is sent.
    if (m_unit.TakeRefusal(letter)) {
        status = m_unit.GetOptions().faults.refuse.status;
        Event fault;
        fault.type = "fault";
        fault.Add("fault", "refuse").Add("command", line).Add("status", status);
        m_unit.Record(fault);
    } else if (letter == 'G') {
        status = Go(line);
    } else if (!ParseArguments(line, args)) {
        // Bad arguments count as such only for a letter in this list: "E x" gives PARAM_ERROR, but
        // "X y" gives INVALID_COMMAND.
        status = std::string("UAWRPCEMGIJKB").find(letter) == std::string::npos ? INVALID_COMMAND
                                                                                : PARAM_ERROR;
    } else {
        status = Execute(letter, args);
    }
    event.Add("status", status);
    m_unit.Record(event);
    Status(status);
    // The status must be sent first, because StartCode takes the unit out of this command
    // dialogue.
    if (m_going) {
        StartCode();
    }
}

void IspBootLoader::Status(int status) {
    // The extra lines go out in the same send as the status and are then cleared, or the next
    // command would repeat them.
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
        case 'R':
            return ReadMemoryCommand(args);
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
    // A wrong code leaves an earlier unlock in force; nothing in this method locks the chip again.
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
    // The line that carries this command has already been echoed in full, so "A 0" silences the
    // echo from the next line on.
    m_echo = args[0] == 1;
    return CMD_SUCCESS;
}

int IspBootLoader::SetBaud(const std::vector<uint32_t>& args) {
    if (args.size() != 2) {
        return PARAM_ERROR;
    }
    // The rate is checked before the stop bits, so "B 1000 3" answers INVALID_BAUD_RATE.
    if (std::find(std::begin(kBaudRates), std::end(kBaudRates), args[0]) == std::end(kBaudRates)) {
        return INVALID_BAUD_RATE;
    }
    return args[1] == 1 || args[1] == 2 ? CMD_SUCCESS : INVALID_STOP_BIT;
}

// Checks in a fixed order: lock, arguments, alignment, mapping; the first failure decides the
// status. It starts nothing itself but leaves the address and m_going for OnCommand.
int IspBootLoader::Go(const std::string& line) {
    if (!m_unlocked) {
        return CMD_LOCKED;
    }
    // "G <address> <mode>": A runs ARM code (word aligned), T Thumb code (halfword).
    std::size_t space = line.rfind(' ');
    std::vector<uint32_t> args;
    // The last space splits off the mode: "G 512 A" parses "G 512" into {512} and leaves "A". In
    // "G A" that space is at index 1, so the address is missing and the line is refused.
    if (space == std::string::npos || space < 2 || !ParseArguments(line.substr(0, space), args) ||
        args.size() != 1) {
        return PARAM_ERROR;
    }
    std::string mode = line.substr(space + 1);
    if (mode != "A" && mode != "T") {
        return PARAM_ERROR;
    }
    uint32_t address = args[0];
    // Address 2 is accepted for T but gives ADDR_ERROR for A.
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
    // Cleared first, so that a later command does not start the code again.
    m_going = false;
    Event event;
    event.type = "go";
    event.Add("address", m_goAddress);
    m_unit.Record(event);
    // Go let through only addresses in flash or RAM, so one comparison tells them apart. For flash
    // the address goes no further than the event: RunUserCode is told only the reason.
    if (m_goAddress >= kRamBase) {
        m_unit.EnterMode(Mode::Halted, "go to code in RAM");
    } else {
        m_unit.RunUserCode("go");
    }
}

}  // namespace sim
