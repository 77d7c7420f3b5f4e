#include "isp/IspHex.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "isp/IspDebug.h"

namespace {

// Intel HEX record types.
constexpr uint8_t kRecordData = 0x00;
constexpr uint8_t kRecordEndOfFile = 0x01;
constexpr uint8_t kRecordExtendedSegment = 0x02;
constexpr uint8_t kRecordStartSegment = 0x03;
constexpr uint8_t kRecordExtendedLinear = 0x04;
constexpr uint8_t kRecordStartLinear = 0x05;

constexpr size_t kSmallestImageCapacity = 64;
// The largest image: a record may start at the last byte of the window.
constexpr size_t kLargestImageCapacity = size_t{kIspImageWindow} + 255;

// Bytes of a record besides its data: length, two address bytes, type, checksum.
constexpr size_t kRecordOverhead = 5;

int DigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// The data length that each type but data must have; -1 for an unknown type.
int RequiredLength(uint8_t type) {
    switch (type) {
        case kRecordEndOfFile:
            return 0;
        case kRecordExtendedSegment:
        case kRecordExtendedLinear:
            return 2;
        case kRecordStartSegment:
        case kRecordStartLinear:
            return 4;
        default:
            return -1;
    }
}

std::string ByteText(unsigned char c) {
    char text[32];
    if (c >= 0x20 && c < 0x7F) {
        std::snprintf(text, sizeof text, "'%c' (0x%02X)", c, c);
    } else {
        std::snprintf(text, sizeof text, "0x%02X", c);
    }
    return text;
}

// One record as read from its line: length, offset, type, data, checksum.
struct Record {
    std::vector<uint8_t> bytes;

    uint8_t Length() const { return bytes[0]; }
    uint32_t Offset() const { return static_cast<uint32_t>(bytes[1] << 8 | bytes[2]); }
    uint8_t Type() const { return bytes[3]; }
    const uint8_t* Data() const { return bytes.data() + 4; }
    // The data bytes as one big-endian number (the value of types 02 to 05).
    uint32_t Value() const {
        uint32_t value = 0;
        for (uint8_t i = 0; i < Length(); ++i) {
            value = value << 8 | Data()[i];
        }
        return value;
    }
};

// Decodes the digits after ':' into the record, or says why they do not make one.
std::string DecodeRecord(std::string_view digits, Record& record) {
    if (digits.size() % 2 != 0) {
        return "odd number of hexadecimal digits";
    }
    record.bytes.clear();
    for (size_t i = 0; i < digits.size(); i += 2) {
        int high = DigitValue(digits[i]);
        int low = DigitValue(digits[i + 1]);
        if (high < 0 || low < 0) {
            size_t bad = high < 0 ? i : i + 1;
            return "not a hexadecimal digit: " + ByteText(static_cast<unsigned char>(digits[bad])) +
                   " at column " + std::to_string(bad + 2);
        }
        record.bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    if (record.bytes.size() < kRecordOverhead) {
        return "record too short";
    }
    if (record.bytes.size() != kRecordOverhead + record.Length()) {
        return "record length " + std::to_string(record.Length()) + " does not match its " +
               std::to_string(record.bytes.size() - kRecordOverhead) + " data bytes";
    }
    uint8_t sum = 0;
    for (uint8_t b : record.bytes) {
        sum = static_cast<uint8_t>(sum + b);
    }
    if (sum != 0) {
        uint8_t expected = static_cast<uint8_t>(record.bytes.back() - sum);
        char text[64];
        std::snprintf(text, sizeof text, "checksum 0x%02X is wrong (0x%02X expected)",
                      record.bytes.back(), expected);
        return text;
    }
    if (record.Type() != kRecordData && RequiredLength(record.Type()) < 0) {
        return "unknown record type " + std::to_string(record.Type());
    }
    if (record.Type() != kRecordData && record.Length() != RequiredLength(record.Type())) {
        return "record type " + std::to_string(record.Type()) + " must have " +
               std::to_string(RequiredLength(record.Type())) + " data bytes, not " +
               std::to_string(record.Length());
    }
    return {};
}

// Where a conversion stands: the lines read so far and the address their records reached.
struct Conversion {
    IspFlatImage& image;
    IspTrace& trace;
    uint32_t runningAddress = 0;
    bool dataSeen = false;
    size_t capacity = 0;
    // The line whose data record last wrote each image byte (0: none has), so that a
    // record written over earlier ones can name them.
    std::vector<uint32_t> writer{};
};

// Grows the image by doubling until it holds end bytes; new bytes read as erased flash.
void ReserveImage(Conversion& conversion, size_t end) {
    if (end <= conversion.capacity) {
        return;
    }
    size_t capacity = std::max(conversion.capacity, kSmallestImageCapacity);
    while (capacity < end) {
        capacity *= 2;
    }
    conversion.capacity = std::min(capacity, kLargestImageCapacity);
    conversion.image.bytes.resize(conversion.capacity, kIspErasedByte);
    conversion.writer.resize(conversion.capacity, 0);
}

// Notes that the record on line changed image bytes [from, to), which the earlier line
// wrote; the user is told both lines and the addresses.
void NoteOverlap(Conversion& conversion, int line, uint32_t earlier, uint32_t from, uint32_t to) {
    const uint32_t base = conversion.image.base;
    conversion.image.overlaps.push_back(
        {line, static_cast<int>(earlier), base + from, base + to - 1});
    IspDebugPrint(conversion.trace, 2, "Line %d writes 0x%08X..0x%08X over what line %u wrote\n",
                  line, base + from, base + to - 1, earlier);
}

// Copies the record's data to the image at start. Where it writes over bytes an earlier
// record wrote, the later record wins, as Intel HEX has it (tool chains put a version
// word over the end of the code that way); each run of such bytes that one earlier line
// wrote, and that this record changes, is noted on the image.
void WriteData(Conversion& conversion, const Record& record, int line, uint32_t start) {
    std::vector<uint8_t>& bytes = conversion.image.bytes;
    std::vector<uint32_t>& writer = conversion.writer;
    const uint32_t end = start + record.Length();
    uint32_t at = start;
    while (at < end) {
        const uint32_t earlier = writer[at];
        uint32_t runEnd = at;
        bool changed = false;
        while (runEnd < end && writer[runEnd] == earlier) {
            changed = changed || bytes[runEnd] != record.Data()[runEnd - start];
            bytes[runEnd] = record.Data()[runEnd - start];
            writer[runEnd] = static_cast<uint32_t>(line);
            ++runEnd;
        }
        if (earlier != 0 && changed) {
            NoteOverlap(conversion, line, earlier, at, runEnd);
        }
        at = runEnd;
    }
}

// A data record must start inside the 4 MiB window that begins at imageBase.
std::string StoreData(Conversion& conversion, const Record& record, int line) {
    IspFlatImage& image = conversion.image;
    conversion.dataSeen = true;
    uint32_t address = conversion.runningAddress;
    if (address < image.base || address - image.base >= kIspImageWindow) {
        IspDebugPrint(conversion.trace, 1,
                      "Data record at 0x%08X outside memory range starting at 0x%08X\n", address,
                      image.base);
        return "data outside the 4 MiB address window of the image";
    }
    uint32_t start = address - image.base;
    uint32_t end = start + record.Length();
    ReserveImage(conversion, end);
    if (end > image.size) {
        image.size = end;
        IspDebugPrint(conversion.trace, 3, "Image size now: %ld\n", static_cast<long>(end));
    }
    WriteData(conversion, record, line, start);
    return {};
}

std::string SetLinearWindow(Conversion& conversion, uint32_t value) {
    IspFlatImage& image = conversion.image;
    uint32_t address = value << 16;
    conversion.runningAddress = address;
    if (!conversion.dataSeen) {
        image.base = address & kIspImageWindowMask;
    } else if ((address & kIspImageWindowMask) != image.base) {
        IspDebugPrint(conversion.trace, 1,
                      "New Extended Linear Address Record [04] out of memory range\n");
        IspDebugPrint(conversion.trace, 1,
                      "Current Memory starts at: 0x%08X, new Address is: 0x%08X", image.base,
                      address);
        return "extended linear address record leaves the 4 MiB address window of the image";
    }
    return {};
}

// Acts on one record. The offset replaces the low 16 bits of the running address for
// every record, whatever its type; a type 02 value is not added to the offset that
// follows, its low 16 bits are replaced.
IspHexFault ApplyRecord(Conversion& conversion, const Record& record, int line) {
    IspDebugPrint(conversion.trace, 4, "RecordLength = %02X\n", record.Length());
    IspDebugPrint(conversion.trace, 4, "RecordAddress = %04X\n", record.Offset());
    conversion.runningAddress = (conversion.runningAddress & 0xFFFF0000) | record.Offset();
    IspDebugPrint(conversion.trace, 4, "RealAddress = %08lX\n",
                  static_cast<unsigned long>(conversion.runningAddress));
    IspDebugPrint(conversion.trace, 4, "RecordType = %02X\n", record.Type());
    std::string outside;
    switch (record.Type()) {
        case kRecordData:
            outside = StoreData(conversion, record, line);
            break;
        case kRecordExtendedSegment:
            conversion.runningAddress = record.Value() << 4;
            break;
        case kRecordStartSegment:
            conversion.runningAddress = record.Value() << 8;  // no start address is kept
            break;
        case kRecordExtendedLinear:
            outside = SetLinearWindow(conversion, record.Value());
            break;
        case kRecordStartLinear:
            conversion.image.start = record.Value();
            IspDebugPrint(conversion.trace, 1, "Start Address = 0x%8X\n", record.Value());
            break;
        default:
            break;
    }
    if (outside.empty()) {
        return {};
    }
    return {kIspLoadOutOfRange, line, outside};
}

IspHexFault Refuse(IspTrace& trace, int line, std::string reason,
                   uint32_t code = kIspLoadMissingStart) {
    IspDebugPrint(trace, 1, "Line %d: %s\n", line, reason.c_str());
    return {code, line, std::move(reason)};
}

bool IsTrailingSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\x1A';  // 0x1A: DOS end of file
}

// After the end-of-file record only white space may follow.
IspHexFault CheckTrailer(IspTrace& trace, std::string_view rest, int line) {
    for (char c : rest) {
        if (c == '\n') {
            ++line;
        }
        if (!IsTrailingSpace(c)) {
            return Refuse(trace, line + 1, "text after the end-of-file record");
        }
    }
    return {};
}

// Reads the text line by line; pos is left after the end-of-file record's line.
IspHexFault ReadRecords(std::string_view text, Conversion& conversion, int& line, size_t& pos,
                        bool& endSeen) {
    Record record;
    while (pos < text.size() && !endSeen) {
        ++line;
        size_t eol = text.find('\n', pos);
        std::string_view digits = text.substr(pos, eol == std::string_view::npos ? eol : eol - pos);
        pos = eol == std::string_view::npos ? text.size() : eol + 1;
        if (!digits.empty() && digits.back() == '\r') {
            digits.remove_suffix(1);
        }
        if (digits.empty()) {
            continue;
        }
        if (digits[0] != ':') {
            IspDebugPrint(conversion.trace, 1,
                          "Missing start of record (':') wrong byte %c / %02X\n", digits[0],
                          static_cast<unsigned>(static_cast<uint8_t>(digits[0])));
            return Refuse(conversion.trace, line,
                          "a record must start with ':', not " +
                              ByteText(static_cast<unsigned char>(digits[0])));
        }
        if (std::string reason = DecodeRecord(digits.substr(1), record); !reason.empty()) {
            return Refuse(conversion.trace, line, reason);
        }
        if (IspHexFault fault = ApplyRecord(conversion, record, line); !fault.IsOk()) {
            return fault;
        }
        endSeen = record.Type() == kRecordEndOfFile;
    }
    return {};
}

}  // namespace

IspHexFault IspConvertHexText(std::string_view text, IspFlatImage& image, IspTrace& trace) {
    image = IspFlatImage{};
    if (text.empty()) {
        return {kIspLoadNoLength, 0, "is empty"};
    }
    Conversion conversion{image, trace};
    conversion.capacity = std::min(2 * text.size(), kLargestImageCapacity);
    image.bytes.assign(conversion.capacity, kIspErasedByte);
    conversion.writer.assign(conversion.capacity, 0);
    int line = 0;
    size_t pos = 0;
    bool endSeen = false;
    if (IspHexFault fault = ReadRecords(text, conversion, line, pos, endSeen); !fault.IsOk()) {
        return fault;
    }
    if (!endSeen) {
        return Refuse(trace, line + 1, "the end-of-file record is missing");
    }
    if (IspHexFault fault = CheckTrailer(trace, text.substr(pos), line); !fault.IsOk()) {
        return fault;
    }
    if (image.size == 0) {
        return Refuse(trace, line, "the file holds no data", kIspLoadNoLength);
    }
    return {};
}

IspHexFault IspConvertHexText(std::string_view text, IspFlatImage& image) {
    IspTrace silent;
    return IspConvertHexText(text, image, silent);
}
