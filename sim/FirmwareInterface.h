#pragma once
// The instrument's running firmware as its command interface shows it: text commands
// ended by CR or LF, several per line separated by ';', each query answered by one line
// ending in CR LF.

#include <string>

#include "sim/Unit.h"

namespace sim {

class Firmware : public Personality {
public:
    explicit Firmware(Unit& unit);
    void OnByte(unsigned char byte) override;

private:
    void OnLine(const std::string& line);
    void OnCommand(const std::string& command);
    // The reply to a query; false for a command that answers nothing.
    bool Answer(const std::string& command, std::string& reply);
    void OnSetting(const std::string& command, Event& event);
    long IgnoredIdentifyQuery();
    void SendUnsolicitedText();
    void Reply(const std::string& text);

    Unit& m_unit;
    std::string m_line;
    std::string m_version;
    int m_build = 0;
    // Error queue of one entry, read (and cleared) by "ERR?".
    int m_lastError = 0;
    bool m_switching = false;
    // The last command was "TERMINAL OFF" (the moment for the unsolicited text).
    bool m_afterTerminalOff = false;
};

}  // namespace sim
