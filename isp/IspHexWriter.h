#pragma once
// Flat bytes to Intel HEX text: what a unit's flash held, as a file that our own reader
// (isp/IspHex.h), srec_cat and objcopy all read back to the same bytes. Every byte is
// written, erased ones (0xFF) too, so that the file says what the flash held and not
// what it probably held.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

// How the records are laid out.
struct IspHexLayout {
    // Data bytes per record: 16 or 32 are what tools write; 32 is the carried image's.
    std::size_t recordBytes = 32;
    // The start address (a type 05 record) when one is known; none is written otherwise.
    std::optional<uint32_t> start;
};

// The bytes, the first at address, as Intel HEX with CR LF line ends: a type 04 record
// wherever the upper 16 bits of the address change (none while they are 0), data
// records that never cross a 64 KiB boundary, the start address when known, and the
// end-of-file record. No bytes give only the end-of-file record (and the start).
// recordBytes is taken as 1 to 255.
std::string IspFormatHex(uint32_t address, std::span<const uint8_t> bytes,
                         const IspHexLayout& layout = {});
