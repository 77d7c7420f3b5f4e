#pragma once
// Builds Intel HEX text for tests and benchmarks: records with correct checksums, and
// whole images laid out as segments of data with gaps between them.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace isptest {

// One record ":LLAAAATT<data>CC" with its line end.
inline std::string HexRecord(uint8_t type, uint16_t offset, const std::vector<uint8_t>& data,
                             const char* lineEnd = "\r\n") {
    char field[16];
    std::snprintf(field, sizeof field, ":%02X%04X%02X", static_cast<unsigned>(data.size()), offset,
                  type);
    std::string text = field;
    unsigned sum = static_cast<unsigned>(data.size()) + (offset >> 8) + (offset & 0xFF) + type;
    for (uint8_t byte : data) {
        std::snprintf(field, sizeof field, "%02X", byte);
        text += field;
        sum += byte;
    }
    std::snprintf(field, sizeof field, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return text + field + lineEnd;
}

inline std::string HexData(uint16_t offset, const std::vector<uint8_t>& data) {
    return HexRecord(0x00, offset, data);
}

inline std::string HexEnd() {
    return HexRecord(0x01, 0, {});
}

// Type 02, 04 (16-bit value) and 03, 05 (32-bit value) records.
inline std::string HexValue(uint8_t type, uint32_t value) {
    if (type == 0x02 || type == 0x04) {
        return HexRecord(type, 0, {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
    }
    return HexRecord(type, 0,
                     {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                      static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
}

struct HexSegment {
    uint32_t address;
    std::vector<uint8_t> bytes;
};

// The segments as data records of at most recordBytes each, with a type 04 record
// wherever the upper 16 address bits change, then an optional start address and the
// end-of-file record. A record never crosses a 64 KiB boundary.
inline std::string HexImage(const std::vector<HexSegment>& segments, size_t recordBytes = 32,
                            bool withStart = false, uint32_t start = 0) {
    std::string text;
    long upper = -1;
    for (const HexSegment& segment : segments) {
        size_t done = 0;
        while (done < segment.bytes.size()) {
            uint32_t address = segment.address + static_cast<uint32_t>(done);
            if (static_cast<long>(address >> 16) != upper) {
                upper = address >> 16;
                text += HexValue(0x04, static_cast<uint32_t>(upper));
            }
            size_t toBoundary = 0x10000 - (address & 0xFFFF);
            size_t count = std::min({recordBytes, segment.bytes.size() - done, toBoundary});
            std::vector<uint8_t> chunk(segment.bytes.begin() + static_cast<long>(done),
                                       segment.bytes.begin() + static_cast<long>(done + count));
            text += HexData(static_cast<uint16_t>(address & 0xFFFF), chunk);
            done += count;
        }
    }
    if (withStart) {
        text += HexValue(0x05, start);
    }
    return text + HexEnd();
}

// A byte pattern that differs from address to address and is never all 0xFF.
inline std::vector<uint8_t> PatternBytes(uint32_t address, size_t count) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) {
        uint32_t a = address + static_cast<uint32_t>(i);
        bytes[i] = static_cast<uint8_t>((a * 2654435761u) >> 24);
    }
    return bytes;
}

// The built-in firmware image's shape: 32-byte data records from 0 to 0x679B0 with
// windows 0 to 6, a gap of 0x1998 bytes at 0x1668..0x2FFF, and a start address.
inline std::string FirmwareShapedHex(std::vector<HexSegment>* segmentsOut = nullptr) {
    std::vector<HexSegment> segments = {{0x0, PatternBytes(0x0, 0x1668)},
                                        {0x3000, PatternBytes(0x3000, 0x679B0 - 0x3000)}};
    if (segmentsOut != nullptr) {
        *segmentsOut = segments;
    }
    return HexImage(segments, 32, true, 0x00000250);
}

}  // namespace isptest
