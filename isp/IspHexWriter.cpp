#include "isp/IspHexWriter.h"

#include <algorithm>

namespace {

constexpr uint8_t kRecordData = 0x00;
constexpr uint8_t kRecordEndOfFile = 0x01;
constexpr uint8_t kRecordExtendedLinear = 0x04;
constexpr uint8_t kRecordStartLinear = 0x05;

constexpr std::size_t kMaxRecordBytes = 255;  // the length field is one byte
constexpr uint32_t kSegmentBytes = 0x10000;   // a data record's 16-bit offset reaches this far

constexpr char kDigits[] = "0123456789ABCDEF";

// Appends one byte as two digits and adds it to the record's checksum.
void PutByte(std::string& text, uint8_t byte, uint8_t& sum) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
    sum = static_cast<uint8_t>(sum + byte);
}

// ":LLAAAATT<data>CC" and the line end; the checksum makes every byte of the record,
// itself included, add up to 0 modulo 256.
void PutRecord(std::string& text, uint8_t type, uint16_t offset, std::span<const uint8_t> data) {
    uint8_t sum = 0;
    text += ':';
    PutByte(text, static_cast<uint8_t>(data.size()), sum);
    PutByte(text, static_cast<uint8_t>(offset >> 8), sum);
    PutByte(text, static_cast<uint8_t>(offset), sum);
    PutByte(text, type, sum);
    for (uint8_t byte : data) {
        PutByte(text, byte, sum);
    }
    uint8_t ignored = 0;
    PutByte(text, static_cast<uint8_t>(0x100 - sum), ignored);
    text += "\r\n";
}

void PutUpperAddress(std::string& text, uint16_t upper) {
    const uint8_t value[] = {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)};
    PutRecord(text, kRecordExtendedLinear, 0, value);
}

void PutStart(std::string& text, uint32_t start) {
    const uint8_t value[] = {static_cast<uint8_t>(start >> 24), static_cast<uint8_t>(start >> 16),
                             static_cast<uint8_t>(start >> 8), static_cast<uint8_t>(start)};
    PutRecord(text, kRecordStartLinear, 0, value);
}

}  // namespace

std::string IspFormatHex(uint32_t address, std::span<const uint8_t> bytes,
                         const IspHexLayout& layout) {
    const std::size_t perRecord = std::clamp<std::size_t>(layout.recordBytes, 1, kMaxRecordBytes);
    std::string text;
    // 2 digits a byte, and each record's 13 characters around its data.
    text.reserve(bytes.size() * 2 + (bytes.size() / perRecord + 8) * 13);
    uint16_t upper = 0;  // a reader starts at 0: no record is needed for the first 64 KiB
    std::size_t done = 0;
    while (done < bytes.size()) {
        const uint32_t at = address + static_cast<uint32_t>(done);
        if (static_cast<uint16_t>(at >> 16) != upper) {
            upper = static_cast<uint16_t>(at >> 16);
            PutUpperAddress(text, upper);
        }
        const std::size_t toBoundary = kSegmentBytes - (at & 0xFFFF);
        const std::size_t count = std::min({perRecord, bytes.size() - done, toBoundary});
        PutRecord(text, kRecordData, static_cast<uint16_t>(at & 0xFFFF),
                  bytes.subspan(done, count));
        done += count;
    }
    if (layout.start) {
        PutStart(text, *layout.start);
    }
    PutRecord(text, kRecordEndOfFile, 0, {});
    return text;
}
