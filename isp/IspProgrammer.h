#pragma once
// The one entry of the ISP programmer: switches the instrument into its boot loader
// when asked to, loads the Intel HEX image and programs it into the instrument's
// LPC2000 microcontroller through the chip's ISP boot loader.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "isp/IspContext.h"
#include "isp/IspTrace.h"
#include "outcome/Outcome.h"

// A stretch of the unit's flash as read back.
struct IspFlashImage {
    uint32_t address = 0;
    std::vector<uint8_t> bytes;
    // In its boot loader the chip shows the boot block's interrupt vectors over flash
    // bytes 0 to 63 (kIspRemappedVectorBytes), so a read cannot see what the flash holds
    // there: this many leading bytes of `bytes` are the boot block's, not the unit's (64
    // for a read from address 0; 0 when the read starts above them).
    uint32_t remappedBytes = 0;
};

// How a programming run goes about its work, beyond what every run does.
struct IspRunOptions {
    IspTrace trace;
    // How the data lines go (IspContext::lineMode): by default the run chooses from the
    // link it measures.
    IspLineMode lineMode = IspLineMode::Auto;
    // Receives what the run found out (the link's latency, the mode and the words about
    // it), when not null.
    IspRunReport* report = nullptr;
    // Called on the run's thread, once, with the words for the user about how the data
    // lines go, when there are any (IspRunReport::lineModeNote); may be empty.
    std::function<void(const std::string&)> onLineModeNote;
    // Reads the image's extent back before the final Go and compares every byte with
    // what was meant to be written (--verify).
    bool verify = false;
    // Called with what the update will erase, read before the first erase (--backup).
    // A result that is not OK ends the run before anything is erased: the unit is handed
    // back as a cancel hands it back, and the run ends with that outcome.
    std::function<Outcome(const IspFlashImage&)> backup;
    // The front end's words on how to ask for a stream, ending the words about a slow
    // link (IspLineModeNote); empty where the front end offers no way.
    std::string streamHint;
};

// Programs the Intel HEX file at hexFilePath through the serial port at portPath.
//  resetBaud: 0 when the instrument already waits in a boot loader; otherwise the baud
//             rate of the running instrument's command interface, at which the
//             switch-over into the boot loader is sent first.
//  ispBaud:   baud rate of the connection to the boot loader.
//  progress:  receives the progress in percent, 0 to 100.
//  cancel:    set by the caller to ask for a stop; looked at between steps.
//  options:   how the run goes about it: its trace (where the debug output goes, its
//             floor and port tag; the run starts at level 0 whatever level it carries)
//             and whether the data lines are streamed.
// Returns the outcome; its code is 0 on success, 6 to 10 for image load failures, 256
// when the port could not be opened (the kind and system error say why), 4096 to 4110
// and 0x1100 to 0x18FF for download failures (outcome/Outcome.h).
Outcome IspProgramFile(const std::string& portPath, int32_t resetBaud, int32_t ispBaud,
                       const std::string& hexFilePath, std::atomic<int32_t>& progress,
                       std::atomic<bool>& cancel, const IspRunOptions& options = {});

// Reads `size` bytes of the unit's flash from address 0 (0: the part's whole flash) into
// `flash`, reaching the boot loader as IspProgramFile does (resetBaud 0: the unit already
// waits in a boot loader; otherwise switch it over first). Nothing is erased or written;
// afterwards the unit runs its firmware again (unlock + Go to 0, or the resident boot
// loader's watchdog). progress 0..100, cancel as for IspProgramFile.
// A size past the part's flash is refused as TooLarge (with the part's flash in KiB); a
// size not a multiple of 4 is read rounded up and returned exactly as asked. Of options,
// the trace and the report are used.
Outcome IspReadFlash(const std::string& portPath, int32_t resetBaud, int32_t ispBaud, uint32_t size,
                     IspFlashImage& flash, std::atomic<int32_t>& progress,
                     std::atomic<bool>& cancel, const IspRunOptions& options = {});

// Sends the running instrument the commands that hand its port to a boot loader
// (the port is open at the instrument's command baud rate) and waits until the boot
// loader can answer. No answer is read. A cancel ends the waits early; false when it came
// before the second command, which then was not sent: the instrument runs on.
bool IspEnterBootLoader(IspContext& context);
