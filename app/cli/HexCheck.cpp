/*
 * Checks Intel HEX text record by record and measures the image it describes. Each line is decoded
 * to bytes and verified by DecodeRecord, then ApplyRecord adds its effect to a Scan that lasts for
 * the whole text. An empty reason string means success, and the first fault ends the check with
 * its line number. ApplyRecord and the end test index into the bytes without checks of their own,
 * so they may run only after DecodeRecord has accepted the record.
 */
#include "app/cli/HexCheck.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace cli {
namespace {

enum RecordType : int {
    DATA = 0x00,
    END_OF_FILE = 0x01,
    EXTENDED_SEGMENT_ADDRESS = 0x02,
    START_SEGMENT_ADDRESS = 0x03,
    EXTENDED_LINEAR_ADDRESS = 0x04,
    START_LINEAR_ADDRESS = 0x05,
};

// Bytes of a record besides its data: length, two address bytes, type, checksum.
constexpr size_t RECORD_OVERHEAD = 5;
// The programmer keeps the image inside one 4 MiB window of the target's address space.
constexpr uint32_t WINDOW_MASK = 0xFFC00000;

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The data length that each non-data record type must have.
int RequiredLength(int type) {
    // -1 stands for data records, which may have any length, as well as for unknown types, so
    // callers must test for DATA first.
    switch (type) {
        case END_OF_FILE:
            return 0;
        case EXTENDED_SEGMENT_ADDRESS:
        case EXTENDED_LINEAR_ADDRESS:
            return 2;
        case START_SEGMENT_ADDRESS:
        case START_LINEAR_ADDRESS:
            return 4;
        default:
            return -1;
    }
}

std::string ByteText(unsigned char c) {
    char text[32];
    // Control and non-ASCII bytes are given by number only, so the message stays printable: 'G'
    // (0x47), but 0x07.
    if (c >= 0x20 && c < 0x7F) {
        snprintf(text, sizeof text, "'%c' (0x%02X)", c, c);
    } else {
        snprintf(text, sizeof text, "0x%02X", c);
    }
    return text;
}

// Decodes the text after ':' into bytes, or says why it cannot.
std::string DecodeRecord(std::string_view digits, std::vector<uint8_t>& bytes) {
    if (digits.size() % 2 != 0) {
        return "odd number of hexadecimal digits";
    }
    bytes.clear();
    for (size_t i = 0; i < digits.size(); i += 2) {
        int high = HexValue(digits[i]);
        int low = HexValue(digits[i + 1]);
        if (high < 0 || low < 0) {
            size_t bad = high < 0 ? i : i + 1;
            // Index 0 of digits is column 2 of the line, because the ':' stands in column 1.
            return "not a hexadecimal digit: " + ByteText(static_cast<unsigned char>(digits[bad])) +
                   " at column " + std::to_string(bad + 2);
        }
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    if (bytes.size() < RECORD_OVERHEAD) {
        return "record too short";
    }
    if (bytes.size() != RECORD_OVERHEAD + bytes[0]) {
        return "record length " + std::to_string(bytes[0]) + " does not match its " +
               std::to_string(bytes.size() - RECORD_OVERHEAD) + " data bytes";
    }
    // All bytes of a record, checksum included, add up to 0 modulo 256. For 00 00 00 01 FE the sum
    // is 0xFF, and 0xFE - 0xFF gives 0xFF, the checksum expected.
    uint8_t sum = 0;
    for (uint8_t b : bytes)
        sum = static_cast<uint8_t>(sum + b);
    if (sum != 0) {
        uint8_t expected = static_cast<uint8_t>(bytes.back() - sum);
        char text[64];
        snprintf(text, sizeof text, "checksum 0x%02X is wrong (0x%02X expected)", bytes.back(),
                 expected);
        return text;
    }
    return {};
}

// What the records so far have built up. The data is joined in file order without the gaps between
// addresses, while end is the highest address reached, counted from base. Sixteen bytes at 0 and
// sixteen at 0x100 give 32 bytes of data but an end of 0x110.
struct Scan {
    std::string data;
    uint32_t upper = 0;  // from type 02 and 04 records
    uint32_t base = 0;   // the window's start: from a type 04 record before any data, else 0
    bool dataSeen = false;
    uint64_t end = 0;
};

std::string ApplyRecord(Scan& scan, const std::vector<uint8_t>& bytes) {
    const int length = bytes[0];
    const int type = bytes[3];
    const uint32_t offset = static_cast<uint32_t>(bytes[1] << 8 | bytes[2]);
    if (type != DATA && RequiredLength(type) < 0) {
        return "unknown record type " + std::to_string(type);
    }
    if (type != DATA && length != RequiredLength(type)) {
        return "record type " + std::to_string(type) + " must have " +
               std::to_string(RequiredLength(type)) + " data bytes, not " + std::to_string(length);
    }
    const uint8_t* value = bytes.data() + 4;
    if (type == DATA) {
        // The record's 16-bit offset is added to the upper part in force: upper 0x00400000 and
        // offset 0x0100 give 0x00400100.
        uint32_t address = scan.upper + offset;
        if ((address & WINDOW_MASK) != scan.base) {
            return "data outside the 4 MiB address window of the image";
        }
        scan.dataSeen = true;
        scan.end = std::max<uint64_t>(scan.end, uint64_t{address} + length - scan.base);
        scan.data.append(reinterpret_cast<const char*>(value), length);
    } else if (type == EXTENDED_LINEAR_ADDRESS || type == EXTENDED_SEGMENT_ADDRESS) {
        uint32_t v = static_cast<uint32_t>(value[0] << 8 | value[1]);
        // A linear record gives the upper 16 address bits, so 0x0040 becomes 0x00400000. A segment
        // record counts in units of 16 bytes, so 0x1000 becomes 0x10000.
        scan.upper = type == EXTENDED_LINEAR_ADDRESS ? v << 16 : v << 4;
        // Once data has been seen the window stays fixed. A later address record may still move
        // upper, but data that then starts in another window is refused.
        if (!scan.dataSeen && type == EXTENDED_LINEAR_ADDRESS) {
            scan.base = scan.upper & WINDOW_MASK;
        }
    }
    return {};
}

HexCheck Refuse(int line, std::string reason) {
    HexCheck result;
    result.line = line;
    result.reason = std::move(reason);
    return result;
}

bool IsTrailingSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\x1A';  // 0x1A: DOS end of file
}

}  // namespace

HexCheck CheckHexText(std::string_view text) {
    Scan scan;
    std::vector<uint8_t> bytes;
    int line = 0;
    size_t pos = 0;
    bool endSeen = false;
    while (pos < text.size() && !endSeen) {
        ++line;
        size_t eol = text.find('\n', pos);
        // Without a further line feed the count is npos, which takes the rest of the text, so the
        // last line needs no line end.
        std::string_view record = text.substr(pos, eol == std::string_view::npos ? eol : eol - pos);
        pos = eol == std::string_view::npos ? text.size() : eol + 1;
        if (!record.empty() && record.back() == '\r')
            record.remove_suffix(1);
        // Blank lines are passed over but still counted, so the reported numbers match what an
        // editor shows.
        if (record.empty())
            continue;
        if (record[0] != ':') {
            return Refuse(line, "a record must start with ':', not " +
                                    ByteText(static_cast<unsigned char>(record[0])));
        }
        std::string reason = DecodeRecord(record.substr(1), bytes);
        if (reason.empty())
            reason = ApplyRecord(scan, bytes);
        if (!reason.empty())
            return Refuse(line, reason);
        endSeen = bytes[3] == END_OF_FILE;
    }
    if (!endSeen) {
        // The fault is placed on the line after the last one read, where the record should have
        // been.
        return Refuse(line + 1, "the end-of-file record is missing");
    }
    // Here line counts the line feeds passed, so the character looked at is on line + 1. The line
    // feed that closes the end record was already consumed above.
    for (; pos < text.size(); ++pos) {
        if (text[pos] == '\n')
            ++line;
        if (!IsTrailingSpace(text[pos])) {
            return Refuse(line + 1, "text after the end-of-file record");
        }
    }
    if (scan.end == 0) {
        return Refuse(line, "the file holds no data");
    }
    HexCheck result;
    result.ok = true;
    // Rounded up to whole 4-byte words: an end of 5 gives 8, and 8 stays 8. It comes from the
    // address span, so gaps between records count towards the size.
    result.imageSize = static_cast<uint32_t>((scan.end + 3) & ~uint64_t{3});
    result.data = std::move(scan.data);
    return result;
}

HexCheck CheckHexFile(const std::string& path, std::string& content) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return Refuse(0, std::string("cannot read the file: ") + std::strerror(errno));
    }
    std::ostringstream buffer;
    buffer << file.rdbuf();
    if (file.bad()) {
        return Refuse(0, "cannot read the file");
    }
    // The caller receives exactly the bytes that are checked next, and gets them even when the
    // check then refuses them.
    content = buffer.str();
    return CheckHexText(content);
}

}  // namespace cli
