/*
 * Answers the text commands of the running firmware. OnByte gathers bytes into a line, OnLine
 * splits it at semicolons, and OnCommand normally tries each piece as a query through Answer and
 * then as a setting through OnSetting. A command's event is recorded before its reply is queued.
 * Once FLASHSTARTUPDATE has set m_switching nothing here clears it, so the rest of that line and
 * later bytes are dropped.
 */
#include "sim/FirmwareInterface.h"

namespace sim {
namespace {

// The firmware's error numbers, reported by "ERR?" (0: no error).
constexpr int kNoError = 0;
constexpr int kUndefinedCommand = 101;
// Longest command line the firmware buffers; longer input is one undefined command.
constexpr std::size_t kMaxLine = 256;

}  // namespace

// The marker in flash supplies version and build together, so the unit reports the program it
// holds; the identity from the options serves only when no marker is found. A non-zero reportBuild
// then replaces the build alone.
Firmware::Firmware(Unit& unit) : m_unit(unit) {
    const Identity& identity = unit.GetOptions().identity;
    if (!unit.GetFlash().FindMarker(m_version, m_build)) {
        m_version = identity.version;
        m_build = identity.build;
    }
    if (unit.GetOptions().faults.reportBuild != 0) {
        m_build = unit.GetOptions().faults.reportBuild;
    }
}

void Firmware::OnByte(unsigned char byte) {
    if (m_switching) {
        return;  // bytes after the switch-over command reach no one
    }
    if (byte == '\r' || byte == '\n') {
        // CR LF ends one command line, not two: the LF finds m_line already emptied by the CR.
        if (!m_line.empty()) {
            std::string line;
            line.swap(m_line);
            OnLine(line);
        }
        return;
    }
    if (m_line.size() < kMaxLine) {
        m_line += static_cast<char>(byte);
    }
}

void Firmware::OnLine(const std::string& line) {
    std::size_t start = 0;
    while (!m_switching) {
        std::size_t end = line.find(';', start);
        // "SN?;VER?" runs SN? and then VER?. A trailing semicolon yields an empty last command,
        // which OnSetting counts as undefined.
        OnCommand(line.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
}

void Firmware::OnCommand(const std::string& command) {
    Event event;
    event.type = "command";
    event.Add("mode", "firmware").Add("text", command);
    // Only "*IDN?" draws a number, so other commands do not use up the queries to be ignored.
    long ignoredQuery = command == "*IDN?" ? IgnoredIdentifyQuery() : 0;
    std::string reply;
    bool answers = ignoredQuery == 0 && Answer(command, reply);
    if (answers) {
        event.Add("reply", reply);
    } else if (ignoredQuery == 0) {
        OnSetting(command, event);
    }
    m_unit.Record(event);
    if (ignoredQuery != 0) {
        Event fault;
        fault.type = "fault";
        m_unit.Record(fault.Add("fault", "ignored-identify").Add("query", ignoredQuery));
    }
    if (answers) {
        Reply(reply);
    }
    // The flag still describes the previous command here, so the text goes out after the reply to
    // the command that follows TERMINAL OFF. It is tested first because a successful take uses up
    // the fault.
    if (m_afterTerminalOff && m_unit.TakeUnsolicitedText()) {
        SendUnsolicitedText();
    }
    m_afterTerminalOff = command == "TERMINAL OFF";
    if (m_switching) {
        m_unit.StartSwitchOver();
    }
}

bool Firmware::Answer(const std::string& command, std::string& reply) {
    const Identity& identity = m_unit.GetOptions().identity;
    const Faults& faults = m_unit.GetOptions().faults;
    if (command == "*IDN?") {
        reply = faults.identifyReply.value_or(identity.maker + "," + identity.model + "," +
                                              identity.serialNumber + "," + m_version);
    } else if (command == "SN?") {
        reply = identity.serialNumber;
    } else if (command == "MODEL?") {
        reply = identity.model;
    } else if (command == "VER?") {
        reply = m_version;
    } else if (command == "BUILD?") {
        // A buildReply replaces the whole answer, the "B" included. Otherwise build 112 is sent as
        // "B112", with any reportBuild already applied by the constructor.
        reply = faults.buildReply.value_or("B" + std::to_string(m_build));
    } else if (command == "CALDATE?") {
        reply = identity.calDate;
    } else if (command == "FLASHTYPE?") {
        reply = identity.flashType;
    } else if (command == "ERR?") {
        reply = std::to_string(m_lastError);
        m_lastError = kNoError;
    } else {
        return false;
    }
    return true;
}

// Commands that answer nothing: the switch-over, the terminal and display settings, and
// anything unknown, which sets the error.
void Firmware::OnSetting(const std::string& command, Event& event) {
    if (command == "FLASHSTARTUPDATE") {
        m_switching = true;
    } else if (command != "TERMINAL OFF" && command != "TERMINAL ON" &&
               command != "FLASHSHOWDISPLAY") {
        m_lastError = kUndefinedCommand;
        event.Add("error", kUndefinedCommand);
    }
}

// The number of this "*IDN?" in the session when the fault leaves it unanswered, else 0.
long Firmware::IgnoredIdentifyQuery() {
    long query = m_unit.NextIdentifyQueryNumber();
    // With a limit of 2, queries 1 and 2 return their numbers and stay unanswered, while query 3
    // returns 0 and is answered.
    return query <= m_unit.GetOptions().faults.ignoreIdentifyQueries ? query : 0;
}

void Firmware::SendUnsolicitedText() {
    const Faults& faults = m_unit.GetOptions().faults;
    Event fault;
    fault.type = "fault";
    m_unit.Record(fault.Add("fault", "unsolicited-text").Add("text", faults.unsolicitedText));
    m_unit.SendLater(faults.unsolicitedText, faults.replyDelayMs);
}

void Firmware::Reply(const std::string& text) {
    m_unit.SendLater(text + "\r\n", m_unit.GetOptions().faults.replyDelayMs);
}

}  // namespace sim
