#pragma once
// The instrument's own boot loader, which some units run after the switch-over. It
// answers "?" with "Bootloader", takes a watchdog count ("T <count>") and on
// "G 10356" hands the line to the microcontroller's ISP boot loader with the watchdog
// running: when it expires the unit restarts.

#include <string>

#include "sim/Unit.h"

namespace sim {

class ResidentBootLoader : public Personality {
public:
    explicit ResidentBootLoader(Unit& unit) : m_unit(unit) {}
    void OnByte(unsigned char byte) override;

private:
    void OnLine(const std::string& line);
    bool ParseCount(const std::string& text, unsigned long& count) const;

    Unit& m_unit;
    std::string m_line;
    unsigned long m_watchdogCount = 0;  // 0: no "T" taken yet
};

}  // namespace sim
