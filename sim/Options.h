#pragma once
// Everything that makes one simulated 6800 instrument: who it says it is, which LPC2000
// part it carries, where its flash and its record live, and which faults it shows.

#include <cstdint>
#include <optional>
#include <string>

namespace sim {

// What the running firmware says about itself.
struct Identity {
    // Beginning of the "*IDN?" reply; the updater accepts "Zanfer", "Oculimbra" and
    // "Tremvik" as makers.
    std::string maker = "Zanfer Instruments";
    std::string serialNumber = "SN68001234";
    std::string model = "6800";
    // Version and build are reported from the marker "ZVER=<v>;ZBUILD=<b>;" of the
    // program in flash; these are used when the flash carries no marker, and to write
    // the marker of the factory program into a new flash file.
    std::string version = "3.16.2";
    int build = 600;
    std::string flashType = "1,0,0,0";
    std::string calDate = "2026-03-14";
};

// A command that the ISP boot loader refuses with a status code.
struct CommandRefusal {
    char command = 0;  // ISP command letter ('U', 'P', 'E', 'W', 'C', 'M', 'G', 'J', 'K'); 0: none
    int status = 0;    // status code sent in place of 0 (CMD_SUCCESS)
    bool always = false;  // false: only the first such command is refused
};

// Faults, each off by default. Byte counts start at power-up of the simulator (Start).
struct Faults {
    bool silent = false;  // the unit answers nothing in any mode
    // The running firmware reports this build whatever the flash holds (0: off); 614 is
    // the carried build, 615 a newer one.
    int reportBuild = 0;
    // The reply line to "BUILD?" as given, e.g. "B0613", "614", or "" for an empty line
    // (CR LF is added). Only that reply changes; "VER?" still comes from the marker.
    std::optional<std::string> buildReply;
    // The reply line to "*IDN?" as given (CR LF is added), e.g. one that names another
    // serial number than "SN?" returns; the single queries still answer from the identity.
    std::optional<std::string> identifyReply;
    // The first N "*IDN?" of the session get no reply at all, as from a unit that is
    // still starting up (0: off).
    int ignoreIdentifyQueries = 0;
    // Sent verbatim (no line end added) once, right after the firmware handled the first
    // command that follows "TERMINAL OFF": text the host did not ask for, which the
    // host's next exchange finds waiting ("": off).
    std::string unsolicitedText;
    // Every reply of the running firmware leaves this long after its command arrived,
    // so a host that gave up waiting finds it later (0: off).
    int replyDelayMs = 0;
    // The echo of this data line (1 = first line of the session; 0: off) comes back with
    // one character changed.
    long corruptEchoOfDataLine = 0;
    // Data line N that a Read Memory sends (1 = first such line of the session; 0: off) goes out
    // once with one character changed; its group's sum is still that of the true bytes, so the host
    // asks for the group again.
    long corruptReadLine = 0;
    // After the first compare that passes over flash, one byte in the middle of the
    // compared range changes (its lowest bit flips): the chip's own compare passed, and
    // only a read-back shows it.
    bool flashDrift = false;
    CommandRefusal refuse;
    // The chip's flash carries the code read protection word CRP2: its boot loader
    // refuses an erase of fewer than all sectors, a copy to flash, a compare and a read
    // of memory with CODE_READ_PROTECTION_ENABLED (19), and the flash keeps what it holds.
    bool codeProtected = false;
    // Checksum block N (1 = first block of the session; 0: off) is answered "RESEND".
    long resendOnChecksumBlock = 0;
    // One stray 0xFF byte goes out after this many bytes were sent (-1: off).
    long strayByteAfterBytesSent = -1;
    // After this many bytes received the unit loses power: it answers nothing until a
    // power cycle; flash keeps what was programmed (-1: off).
    long powerLossAfterBytesReceived = -1;
    // The resident boot loader takes "G 10356" and the watchdog, but starts itself again
    // instead of the ISP boot loader: every "?" still gets "Bootloader", and every
    // handover re-arms the watchdog, so the unit restarts only once the host stops.
    bool residentNeverHandsOver = false;
    // After this many bytes received the pseudo-terminal is closed, like a pulled cable:
    // the port's users see the device gone (-1: off).
    long hangUpAfterBytesReceived = -1;
};

struct Options {
    Identity identity;
    // LPC2000 part identification code; default LPC2148 (512 KiB, sector map of 8 x 4 KiB,
    // 14 x 32 KiB, 5 x 4 KiB, 40 KiB RAM).
    uint32_t partId = 0x0402FF25;
    // File holding the flash contents (the programmable sectors); created when missing.
    // Empty: flash lives in memory only.
    std::string flashPath;
    // A new flash is erased (the unit waits in its ISP boot loader at power-up) instead
    // of holding the factory program (valid vectors and the identity's marker).
    bool blankFlash = false;
    // JSON-lines record of events; empty: kept in memory only.
    std::string eventsPath;
    // Symbolic link published to the pseudo-terminal's device (removed at Stop).
    std::string linkPath;
    // UART pacing: bytes go no faster than an 8N1 line at this rate in either direction
    // (0: unpaced).
    int baud = 0;
    // Latency timer of the USB-serial bridge (ms): the unit's bytes reach the host in
    // packets of 62 bytes, or this long after the first byte of a partial packet left
    // the UART; common adapters ship with 16 (0: no bridge, bytes pass at once).
    int usbLatencyMs = 0;
    // Time (µs) the ISP boot loader spends at the end of each data line decoding its 60
    // characters and storing the 45 bytes, before it reads the line again; meanwhile the
    // next line's characters wait in the UART's 16-byte receive FIFO and those beyond it
    // are lost. Applies to a paced line only. The default is a pessimistic estimate for
    // the boot code running on a 12 MHz crystal with the PLL off: some 60 instructions
    // per decoded byte, with the flash wait states, come to about 0.3 ms for 45 bytes;
    // three times that allows for the line's checks and bookkeeping. (At 38400 baud the
    // FIFO holds 4.2 ms of characters.)
    int lineEndBusyUs = 1000;
    // After the switch-over the instrument's resident boot loader answers first ("?" gets
    // "Bootloader"), and hands over to the ISP boot loader on "G 10356".
    bool residentBootLoader = false;
    // Multiplies the resident boot loader's watchdog time (0.01 makes it 100 times shorter).
    double watchdogScale = 1.0;
    // Time from "FLASHSTARTUPDATE" until a boot loader answers; the updater waits 2500 ms.
    int switchOverMs = 2000;
    // The instrument's UART rate. When the far end has its port set to another rate,
    // bytes in both directions arrive garbled, as on a real line (0: any rate works).
    int lineBaud = 38400;
    Faults faults;
};

}  // namespace sim
