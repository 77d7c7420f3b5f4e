#pragma once
// The LPC2000's code read protection: at reset the chip reads the word at flash address
// 0x1FC, and four values of it lock the chip's own boot loader out of the flash in some
// way. An image that writes one of them changes what can ever be done to the unit again,
// so it is refused unless the user asks for it.

#include <cstdint>
#include <string>

#include "isp/IspHex.h"

// The flash address of the protection word.
inline constexpr uint32_t kIspCodeProtectionAddress = 0x1FC;

enum class IspCodeProtection {
    None,
    Crp1,   // 0x12345678
    Crp2,   // 0x87654321
    Crp3,   // 0x43218765
    NoIsp,  // 0x4E697370, on parts whose boot loader knows it
};

// The protection the image would switch on: its little-endian word at 0x1FC, where the
// image lies at address 0 and reaches that far; None otherwise.
IspCodeProtection IspImageCodeProtection(const IspFlatImage& image);

// "CRP1 (0x12345678)" and the like.
std::string IspCodeProtectionName(IspCodeProtection protection);

// What the protection would do to a unit, in words for its user.
std::string IspCodeProtectionEffect(IspCodeProtection protection);
