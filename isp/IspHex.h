#pragma once
// Intel HEX to flat image conversion: the text of a firmware file becomes the byte
// image, its base address, length and start address. Pure: it reads no file (the image
// loader, isp/IspImageFile.h, does that for a programming run).
//
// There is one reader of Intel HEX in the program, this one, and it is strict: every
// record must start with ':', hold an even number of hexadecimal digits, agree with its
// length and its checksum, be of a known type with the length that type needs, and lie
// in the image's 4 MiB window; the end-of-file record must come, and only white space
// after it. A file that breaks any rule is refused with its line and the reason, and
// never reaches a unit's flash. Where a record writes over bytes an earlier one wrote,
// the later record wins, as Intel HEX has it; the image notes where, so that the user
// is told (the same bytes twice go unnoted). The command line's check of --image and the build's
// check of the carried image use it too.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "isp/IspTrace.h"
#include "outcome/Outcome.h"

// Every image lies in one 4 MiB window of the target's address space.
inline constexpr uint32_t kIspImageWindow = 0x400000;
inline constexpr uint32_t kIspImageWindowMask = 0xFFC00000;
// The longest text an image can need: every byte of the window in a record of its own
// takes 15 characters (':', 2 of length, 4 of offset, 2 of type, 2 of data, 2 of
// checksum, CR LF), so 16 per byte leaves room for the address records. A real image,
// in records of 16 or 32 bytes, needs under 3 per byte. Longer text is refused unread.
inline constexpr std::size_t kIspHexTextLimit = std::size_t{kIspImageWindow} * 16;
// The download reads whole groups of 180 bytes (up to 179 bytes past the image) and,
// for an image in RAM, 512 bytes further on: the buffer stays readable, as 0xFF, that
// far past imageSize.
inline constexpr uint32_t kIspImageReadSlack = 179 + 512;
// What flash holds where nothing was written: the image's gaps and the bytes past it.
inline constexpr uint8_t kIspErasedByte = 0xFF;

// Why a text is not a usable image: the load code the programmer returns for it
// (kIspLoadMissingStart for a record that does not read, kIspLoadOutOfRange for data
// outside the window, kIspLoadNoLength for no data), the 1-based line and the reason.
// Line 0 stands for the file as a whole (an empty text: "is empty").
struct IspHexFault {
    uint32_t code = kIspLoadOk;
    int line = 0;
    std::string reason;

    bool IsOk() const { return code == kIspLoadOk; }
};

// A record that changed bytes an earlier record wrote: its line, the earlier line and
// the target addresses first to last (inclusive).
struct IspHexOverlap {
    int line = 0;
    int earlierLine = 0;
    uint32_t first = 0;
    uint32_t last = 0;
};

// A converted image: bytes[0] stands for target address base; size bytes are the image
// (not yet padded to whole words), the rest of the buffer reads as erased flash.
struct IspFlatImage {
    std::vector<uint8_t> bytes;
    uint32_t size = 0;
    uint32_t base = 0;   // a multiple of 4 MiB when a type 04 record set it, else 0
    uint32_t start = 0;  // from a type 05 record; 0 when the text has none
    std::vector<IspHexOverlap> overlaps;  // in the order of the text
};

// Converts the text into image, which is reset first. The conversion's debug messages
// go to trace; without one they go nowhere.
IspHexFault IspConvertHexText(std::string_view text, IspFlatImage& image, IspTrace& trace);
IspHexFault IspConvertHexText(std::string_view text, IspFlatImage& image);
