#pragma once
// The simulated 6800 instrument: a pseudo-terminal in raw mode whose far side is served
// by a thread that plays the running firmware, the resident boot loader and the LPC2000
// ISP boot loader with its flash. Start() publishes the device; the updater opens
// DevicePath() (or the link) as it would open a USB virtual COM port, and may close and
// reopen it while the instrument runs.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/Crc32.h"
#include "sim/Event.h"
#include "sim/Options.h"

namespace sim {

enum class Mode {
    Off,                 // no power (after a power loss fault, or before Start)
    Firmware,            // the running firmware's command interface
    SwitchingOver,       // between "FLASHSTARTUPDATE" and a boot loader answering
    ResidentBootLoader,  // the instrument's own boot loader ("Bootloader")
    IspBootLoader,       // the microcontroller's ISP boot loader
    Halted,              // started code that hangs (changed under its vectors, or RAM): silent
};

// "off", "firmware", "switching-over", "resident-boot-loader", "isp", "halted": the names
// used in the event record.
const char* ModeName(Mode mode);

class Engine;

class Instrument {
public:
    explicit Instrument(Options options);
    ~Instrument();  // Stop()
    Instrument(const Instrument&) = delete;
    Instrument& operator=(const Instrument&) = delete;

    // Loads (or creates) the flash, powers up, creates the pseudo-terminal, publishes the
    // link and starts serving. False with LastError() when any of it fails.
    bool Start();
    // Stops serving, writes the closing summary, closes the pseudo-terminal and removes
    // the link. Idempotent.
    void Stop();
    bool Running() const;

    // The pseudo-terminal's slave device, e.g. /dev/pts/7 ("" before Start).
    const std::string& DevicePath() const;
    const std::string& LastError() const { return m_lastError; }
    const Options& GetOptions() const { return m_options; }

    // Switches the unit off and on: volatile state is lost, flash stays, and the chip
    // boots what flash holds: valid vectors (the eight words sum to zero) over the code
    // they were written with run the firmware; valid vectors over code erased or
    // rewritten since then hang; without valid vectors the unit waits in ISP.
    // Safe from any thread and from a signal-driven loop.
    void PowerCycle();

    Mode CurrentMode() const;
    // Waits until the unit is in the mode (true) or the time is over (false).
    bool WaitForMode(Mode mode, int timeoutMs) const;

    // Copies of the record so far and of the flash contents (programmable sectors).
    std::vector<Event> Events() const;
    std::vector<uint8_t> Flash() const;
    // CRC-32 (IEEE) of the flash contents, as in the summary.
    uint32_t FlashCrc32() const;

private:
    Options m_options;
    std::string m_lastError;
    std::unique_ptr<Engine> m_engine;
};

}  // namespace sim
