#pragma once
// Intel HEX to flat image conversion: the firmware file of one programming run becomes
// the byte image, its base address, length and start address in the IspContext.

#include <cstdint>

#include "isp/IspContext.h"
#include "outcome/Outcome.h"

// Every image lies in one 4 MiB window of the target's address space.
inline constexpr uint32_t kIspImageWindow = 0x400000;
inline constexpr uint32_t kIspImageWindowMask = 0xFFC00000;
// The download reads whole groups of 180 bytes (up to 179 bytes past the image) and,
// for an image in RAM, 512 bytes further on: the buffer stays readable, as 0xFF, that
// far past imageSize.
inline constexpr uint32_t kIspImageReadSlack = 179 + 512;

// Loads context.hexFilePath into context.image (converted from Intel HEX when
// context.convertHex is set). A failure's code is one of kIspLoadCannotOpen to
// kIspLoadOutOfMemory (outcome/Outcome.h).
Outcome IspLoadImage(IspContext& context);
// The value of one hexadecimal digit; any other character is reported and gives 0xFF.
uint8_t IspHexDigit(IspTrace& trace, char digit);
