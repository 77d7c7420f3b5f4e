#pragma once
// Intel HEX to flat image conversion: the firmware file of one programming run becomes
// the byte image, its base address, length and start address in the IspContext.

#include <cstdint>

#include "isp/IspContext.h"

// Results of IspLoadImage (they travel up unchanged as the run's outcome).
inline constexpr int kIspLoadOk = 0;
inline constexpr int kIspLoadCannotOpen = 6;
inline constexpr int kIspLoadNoLength = 7;      // no length, or no data to program
inline constexpr int kIspLoadMissingStart = 8;  // a record without ':'
inline constexpr int kIspLoadOutOfRange = 9;    // an address outside the image's window
inline constexpr int kIspLoadOutOfMemory = 10;  // memory for the text or image not had

// Every image lies in one 4 MiB window of the target's address space.
inline constexpr uint32_t kIspImageWindow = 0x400000;
inline constexpr uint32_t kIspImageWindowMask = 0xFFC00000;
// The download reads whole groups of 180 bytes (up to 179 bytes past the image) and,
// for an image in RAM, 512 bytes further on: the buffer stays readable, as 0xFF, that
// far past imageSize.
inline constexpr uint32_t kIspImageReadSlack = 179 + 512;

// Loads context.hexFilePath into context.image (converted from Intel HEX when
// context.convertHex is set). Returns kIspLoadOk or one of the failure codes above.
int IspLoadImage(IspContext& context);
// The value of one hexadecimal digit; any other character is reported and gives 0xFF.
uint8_t IspHexDigit(char digit);
