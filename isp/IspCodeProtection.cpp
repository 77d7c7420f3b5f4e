/*
 * Finds out which code read protection an image would switch on and puts the answer into words.
 * The image's word is compared with four exact values, and every other value, like an image that
 * doesn't cover the address, counts as None. The resulting enum value then selects a name and an
 * effect text; these lookups share no state.
 */
#include "isp/IspCodeProtection.h"

#include <cstdio>

namespace {

// The values of the protection word (NXP's LPC2000 user manuals, "Code Read Protection").
constexpr uint32_t kCrp1 = 0x12345678;
constexpr uint32_t kCrp2 = 0x87654321;
constexpr uint32_t kCrp3 = 0x43218765;
constexpr uint32_t kNoIsp = 0x4E697370;  // "Nisp"

// Builds the value from the highest byte down, so the bytes 78 56 34 12 give 0x12345678 whatever
// the host's byte order. It checks no bounds: the caller makes sure that offset + 4 bytes exist.
uint32_t Word(const IspFlatImage& image, uint32_t offset) {
    uint32_t word = 0;
    for (uint32_t i = 4; i-- > 0;) {
        word = word << 8 | image.bytes[offset + i];
    }
    return word;
}

}  // namespace

IspCodeProtection IspImageCodeProtection(const IspFlatImage& image) {
    constexpr uint32_t kEnd = kIspCodeProtectionAddress + 4;
    // kEnd is 0x200, so a 511-byte image is None. With another base, offset 0x1FC would not be
    // flash address 0x1FC. The check on bytes.size() keeps Word inside the buffer.
    if (image.base != 0 || image.size < kEnd || image.bytes.size() < kEnd) {
        return IspCodeProtection::None;
    }
    switch (Word(image, kIspCodeProtectionAddress)) {
        case kCrp1:
            return IspCodeProtection::Crp1;
        case kCrp2:
            return IspCodeProtection::Crp2;
        case kCrp3:
            return IspCodeProtection::Crp3;
        case kNoIsp:
            return IspCodeProtection::NoIsp;
        default:
            return IspCodeProtection::None;
    }
}

std::string IspCodeProtectionName(IspCodeProtection protection) {
    switch (protection) {
        case IspCodeProtection::Crp1:
            return "CRP1 (0x12345678)";
        case IspCodeProtection::Crp2:
            return "CRP2 (0x87654321)";
        case IspCodeProtection::Crp3:
            return "CRP3 (0x43218765)";
        case IspCodeProtection::NoIsp:
            return "NO_ISP (0x4E697370)";
        // Named instead of a default, so that compiler switch warnings can reveal an enumerator
        // added without a text.
        case IspCodeProtection::None:
            break;
    }
    return "no code read protection";
}

std::string IspCodeProtectionEffect(IspCodeProtection protection) {
    switch (protection) {
        case IspCodeProtection::Crp1:
        case IspCodeProtection::Crp2:
            return "the unit's boot loader would then refuse to compare the flash with what was "
                   "written and to erase sector 0 on its own, which this program's updates and "
                   "their repair after a failure rely on: a later update could not be checked, "
                   "and one that fails could leave the unit unable to start";
        case IspCodeProtection::Crp3:
            return "while this firmware is in the unit, the boot pin no longer reaches the ISP "
                   "boot loader and debug access is closed: if this firmware hangs, nothing "
                   "from outside can reach the unit again";
        case IspCodeProtection::NoIsp:
            return "on parts whose boot loader knows NO_ISP the boot pin no longer reaches the "
                   "ISP boot loader: the unit could then be updated only through this firmware's "
                   "own boot loader entry, and not at all if it hangs";
        case IspCodeProtection::None:
            break;
    }
    // Empty for None: there is no effect to describe.
    return {};
}
