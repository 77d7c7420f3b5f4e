#include "sim/ResidentBootLoader.h"

namespace sim {
namespace {

constexpr std::size_t kMaxLine = 64;
// The watchdog counts the 12 MHz clock divided by 16.
constexpr double kWatchdogTicksPerMs = 12000000.0 / 16.0 / 1000.0;
// The resident boot loader's entry into the ISP boot loader.
constexpr const char* kHandOverCommand = "G 10356";

}  // namespace

void ResidentBootLoader::OnByte(unsigned char byte) {
    if (byte == '?' && m_line.empty()) {
        Event event;
        event.type = "command";
        event.Add("mode", "resident-boot-loader").Add("text", "?");
        m_unit.Record(event);
        m_unit.Send("Bootloader\r\n");
        return;
    }
    if (byte == '\n') {
        std::string line;
        line.swap(m_line);
        OnLine(line);
        return;
    }
    if (m_line.size() < kMaxLine) {
        m_line += static_cast<char>(byte);
    }
}

bool ResidentBootLoader::ParseCount(const std::string& text, unsigned long& count) const {
    if (text.empty() || text.size() > 10 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    count = std::stoul(text);
    return count > 0;
}

void ResidentBootLoader::OnLine(const std::string& raw) {
    // Commands end in CR LF; a line without its CR is not a command of this loader.
    bool terminated = !raw.empty() && raw.back() == '\r';
    std::string line = terminated ? raw.substr(0, raw.size() - 1) : raw;
    if (line.empty()) {
        return;  // a bare line end is no command
    }
    Event event;
    event.type = "command";
    event.Add("mode", "resident-boot-loader").Add("text", line);
    unsigned long count = 0;
    if (terminated && line.rfind("T ", 0) == 0 && ParseCount(line.substr(2), count)) {
        m_watchdogCount = count;
        event.Add("reply", "OK");
        m_unit.Record(event);
        m_unit.Send("OK\r\n");
        return;
    }
    if (terminated && line == kHandOverCommand && m_watchdogCount > 0) {
        double ms = static_cast<double>(m_watchdogCount) / kWatchdogTicksPerMs *
                    m_unit.GetOptions().watchdogScale;
        event.Add("watchdog_ms", static_cast<long long>(ms));
        m_unit.ArmWatchdog(ms);
        if (m_unit.GetOptions().faults.residentNeverHandsOver) {
            m_unit.Record(event);
            Event fault;
            fault.type = "fault";
            m_unit.Record(fault.Add("fault", "no-handover"));
            return;  // still the resident boot loader, with its watchdog running
        }
        m_unit.Record(event);
        m_unit.EnterMode(Mode::IspBootLoader, "resident boot loader handover");
        return;
    }
    event.Add("reply", "ERR");
    m_unit.Record(event);
    m_unit.Send("ERR\r\n");
}

}  // namespace sim
