#pragma once
// Status codes of the LPC2000 ISP boot loader: read from a command's reply, and
// written to the ISP debug output as the text that names them.

#include <cstdint>

#include "isp/IspTrace.h"

// The status when none could be read from a reply.
inline constexpr uint8_t kIspNoStatus = 255;

// The status on the reply's second line (the first is the boot loader's echo of the
// command): the low 8 bits of its leading decimal number, or 255 when there is no
// second line or it does not begin with a digit.
// A second line that is not a number is written to the trace.
uint8_t IspParseStatus(IspTrace& trace, const char* reply);
// Writes the text of the status (low 8 bits of code) at level 1; nothing for 255.
void IspStatusMessage(IspTrace& trace, uint32_t code);
