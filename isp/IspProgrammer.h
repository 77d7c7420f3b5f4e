#pragma once
// The one entry of the ISP programmer: switches the instrument into its boot loader
// when asked to, loads the Intel HEX image and programs it into the instrument's
// LPC2000 microcontroller through the chip's ISP boot loader.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "isp/IspContext.h"
#include "isp/IspTrace.h"
#include "outcome/Outcome.h"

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
// when the port could not be opened (the kind and system error say why), 4096 to 4107
// and 0x1100 to 0x17FF for download failures (outcome/Outcome.h).
Outcome IspProgramFile(const std::string& portPath, int32_t resetBaud, int32_t ispBaud,
                       const std::string& hexFilePath, std::atomic<int32_t>& progress,
                       std::atomic<bool>& cancel, const IspRunOptions& options = {});

// Sends the running instrument the commands that hand its port to a boot loader
// (the port is open at the instrument's command baud rate) and waits until the boot
// loader can answer. No answer is read. A cancel ends the waits early; false when it came
// before the second command, which then was not sent: the instrument runs on.
bool IspEnterBootLoader(IspContext& context);
