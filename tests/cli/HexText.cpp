/*
 * Builds Intel HEX text for tests, from a single record up to a small program. The record builder
 * works out length and checksum from the bytes it gets, and the data and program builders go
 * through it, so their records stay consistent when the contents change.
 */
#include "tests/cli/HexText.h"

#include <cstdio>

namespace clitest {

std::string HexRecord(int type, uint16_t offset, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(data.size()),
                                  static_cast<uint8_t>(offset >> 8),
                                  static_cast<uint8_t>(offset & 0xFF), static_cast<uint8_t>(type)};
    bytes.insert(bytes.end(), data.begin(), data.end());
    uint8_t sum = 0;
    for (uint8_t b : bytes) {
        sum = static_cast<uint8_t>(sum + b);
    }
    // For the bytes 01 00 00 00 41 the sum is 0x42 and this adds 0xBE. A sum of 0 gives 0x100,
    // which the cast brings back to 0.
    bytes.push_back(static_cast<uint8_t>(0x100 - sum));
    std::string text = ":";
    char digits[3];
    for (uint8_t b : bytes) {
        snprintf(digits, sizeof digits, "%02X", b);
        text += digits;
    }
    return text;
}

std::string HexData(uint16_t offset, const std::string& bytes) {
    return HexRecord(0, offset, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

std::string SmallImage(const std::string& marker) {
    std::string vectors(32, '\0');
    for (int i = 0; i < 8; ++i) {
        vectors[i * 4 + 3] = static_cast<char>(0xEA);  // ARM "b ."
    }
    std::string body = vectors + marker + std::string(64, 'x');
    std::string text = HexRecord(4, 0, {0, 0}) + "\r\n";
    // A marker of 22 characters makes a body of 32 + 22 + 64 = 118 bytes: three records of 32 and
    // a last one of 22, as substr stops at the end. Offsets are 16 bits wide, so the body must
    // stay within 64 KiB.
    for (size_t at = 0; at < body.size(); at += 32) {
        text += HexData(static_cast<uint16_t>(at), body.substr(at, 32)) + "\r\n";
    }
    return text + HexRecord(5, 0, {0, 0, 0, 0}) + "\r\n" + HexEnd() + "\r\n";
}

}  // namespace clitest
