#pragma once
// The one entry of the ISP programmer: switches the instrument into its boot loader
// when asked to, loads the Intel HEX image and programs it into the instrument's
// LPC2000 microcontroller through the chip's ISP boot loader.

#include <atomic>
#include <cstdint>
#include <string>

// Programs the Intel HEX file at hexFilePath through the serial port at portPath.
//  resetBaud: 0 when the instrument already waits in a boot loader; otherwise the baud
//             rate of the running instrument's command interface, at which the
//             switch-over into the boot loader is sent first.
//  ispBaud:   baud rate of the connection to the boot loader.
//  progress:  receives the progress in percent, 0 to 100.
//  cancel:    set by the caller to ask for a stop; looked at between steps.
// Returns the outcome code: 0 success; 6 to 10 image load failures (IspHex.h); 256 the
// port could not be opened; 4096 to 4106 and 0x1100 to 0x16FF download failures
// (IspDownload.h).
int32_t IspProgramFile(const std::string& portPath, int32_t resetBaud, int32_t ispBaud,
                       const std::string& hexFilePath, std::atomic<int32_t>& progress,
                       std::atomic<bool>& cancel);

// Outcome of IspProgramFile when the port to the boot loader does not open or configure.
inline constexpr int32_t kIspPortNotOpened = 256;

struct IspContext;
// Sends the running instrument the commands that hand its port to a boot loader
// (the port is open at the instrument's command baud rate) and waits until the boot
// loader can answer. No answer is read.
void IspEnterBootLoader(IspContext& context);
