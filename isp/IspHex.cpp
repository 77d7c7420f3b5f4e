#include "isp/IspHex.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "isp/IspLineIo.h"

namespace {

// Intel HEX record types.
constexpr uint8_t kRecordData = 0x00;
constexpr uint8_t kRecordEndOfFile = 0x01;
constexpr uint8_t kRecordExtendedSegment = 0x02;
constexpr uint8_t kRecordStartSegment = 0x03;
constexpr uint8_t kRecordExtendedLinear = 0x04;
constexpr uint8_t kRecordStartLinear = 0x05;

constexpr uint8_t kErasedByte = 0xFF;
constexpr size_t kSmallestImageCapacity = 64;
// The largest image: a record may start at the last byte of the window.
constexpr size_t kLargestImageCapacity = size_t{kIspImageWindow} + 255;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The text of a HEX file, read front to back. It never reads past the end: a field
// that the end cuts short fails, and the conversion ends there.
class HexScanner {
public:
    HexScanner(IspTrace& trace, const std::vector<char>& text)
        : m_trace(trace), m_pos(text.data()), m_end(text.data() + text.size()) {}

    bool AtEnd() const { return m_pos >= m_end; }
    char Peek() const { return *m_pos; }
    void Skip() { ++m_pos; }

    // Assembles digitCount digits into value, cutting it to mask after every digit.
    bool ReadField(size_t digitCount, uint32_t mask, uint32_t& value) {
        if (static_cast<size_t>(m_end - m_pos) < digitCount) {
            m_pos = m_end;
            return false;
        }
        value = 0;
        for (size_t i = 0; i < digitCount; ++i) {
            value = ((value << 4) | IspHexDigit(m_trace, *m_pos++)) & mask;
        }
        return true;
    }

    // Skips the rest of the line, its line feed included.
    void SkipLine() {
        while (m_pos < m_end && *m_pos++ != '\n') {
        }
    }

private:
    IspTrace& m_trace;
    const char* m_pos;
    const char* m_end;
};

struct Record {
    uint32_t length = 0;
    uint32_t offset = 0;
    uint32_t type = 0;
};

// The working state of one conversion.
struct Conversion {
    IspContext& context;
    uint32_t runningAddress = 0;
    bool dataSeen = false;
    size_t capacity = 0;
};

bool ReadRecordHeader(HexScanner& scanner, Conversion& conversion, Record& record) {
    if (!scanner.ReadField(2, 0xFF, record.length)) {
        return false;
    }
    IspDebugPrint(conversion.context, 4, "RecordLength = %02X\n", record.length);
    if (!scanner.ReadField(4, 0xFFFF, record.offset)) {
        return false;
    }
    IspDebugPrint(conversion.context, 4, "RecordAddress = %04X\n", record.offset);
    conversion.runningAddress = (conversion.runningAddress & 0xFFFF0000) | record.offset;
    IspDebugPrint(conversion.context, 4, "RealAddress = %08lX\n",
                  static_cast<unsigned long>(conversion.runningAddress));
    if (!scanner.ReadField(2, 0xFF, record.type)) {
        return false;
    }
    IspDebugPrint(conversion.context, 4, "RecordType = %02X\n", record.type);
    return true;
}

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
    conversion.context.image.resize(conversion.capacity, kErasedByte);
}

// A data record must start inside the 4 MiB window that begins at imageBase.
uint32_t StoreData(Conversion& conversion, const uint8_t* bytes, uint32_t length) {
    IspContext& context = conversion.context;
    conversion.dataSeen = true;
    uint32_t address = conversion.runningAddress;
    if (address < context.imageBase || address - context.imageBase >= kIspImageWindow) {
        IspDebugPrint(context, 1, "Data record at 0x%08X outside memory range starting at 0x%08X\n",
                      address, context.imageBase);
        return kIspLoadOutOfRange;
    }
    uint32_t start = address - context.imageBase;
    uint32_t end = start + length;
    ReserveImage(conversion, end);
    if (end > context.imageSize) {
        context.imageSize = end;
        IspDebugPrint(context, 3, "Image size now: %ld\n", static_cast<long>(end));
    }
    std::copy(bytes, bytes + length, context.image.begin() + start);
    return kIspLoadOk;
}

uint32_t SetLinearWindow(Conversion& conversion, uint32_t value) {
    IspContext& context = conversion.context;
    uint32_t address = value << 16;
    conversion.runningAddress = address;
    if (!conversion.dataSeen) {
        context.imageBase = address & kIspImageWindowMask;
    } else if ((address & kIspImageWindowMask) != context.imageBase) {
        IspDebugPrint(context, 1, "New Extended Linear Address Record [04] out of memory range\n");
        IspDebugPrint(context, 1, "Current Memory starts at: 0x%08X, new Address is: 0x%08X",
                      context.imageBase, address);
        return kIspLoadOutOfRange;
    }
    return kIspLoadOk;
}

// Types 02 to 05 carry one value: their data digits as one number, cut to 32 bits.
// Without digits it is the running address (types 02 to 04) or 0 (type 05).
uint32_t ApplyAddressRecord(Conversion& conversion, uint32_t type, uint32_t value) {
    switch (type) {
        case kRecordExtendedSegment:
            conversion.runningAddress = value << 4;
            return kIspLoadOk;
        case kRecordStartSegment:
            conversion.runningAddress = value << 8;  // no start address is kept
            return kIspLoadOk;
        case kRecordExtendedLinear:
            return SetLinearWindow(conversion, value);
        case kRecordStartLinear:
            conversion.context.startAddress = value;
            IspDebugPrint(conversion.context, 1, "Start Address = 0x%8X\n", value);
            return kIspLoadOk;
        default:
            return kIspLoadOk;  // other types are ignored
    }
}

// Reads the data part of a record and acts on it. Sets cutShort when the text ended
// inside the record.
uint32_t ApplyRecord(HexScanner& scanner, Conversion& conversion, const Record& record,
                     bool& cutShort) {
    if (record.type == kRecordData) {
        uint8_t bytes[255];
        for (uint32_t i = 0; i < record.length; ++i) {
            uint32_t byte = 0;
            if (!scanner.ReadField(2, 0xFF, byte)) {
                cutShort = true;
                return kIspLoadOk;
            }
            bytes[i] = static_cast<uint8_t>(byte);
        }
        return StoreData(conversion, bytes, record.length);
    }
    if (record.type < kRecordExtendedSegment || record.type > kRecordStartLinear) {
        return kIspLoadOk;
    }
    uint32_t value = record.type == kRecordStartLinear ? 0 : conversion.runningAddress;
    if (record.length > 0 && !scanner.ReadField(2 * record.length, 0xFFFFFFFF, value)) {
        cutShort = true;
        return kIspLoadOk;
    }
    return ApplyAddressRecord(conversion, record.type, value);
}

uint32_t ConvertHex(IspContext& context, const std::vector<char>& text, size_t textLength) {
    IspDebugPrint(context, 3, "Converting file %s to binary format...\n",
                  context.hexFilePath.c_str());
    Conversion conversion{context};
    conversion.capacity = std::min(2 * textLength, kLargestImageCapacity);
    context.image.assign(conversion.capacity, kErasedByte);
    HexScanner scanner(context.trace, text);
    while (!scanner.AtEnd()) {
        char c = scanner.Peek();
        if (c == '\r' || c == '\n') {
            scanner.Skip();
            continue;
        }
        if (c != ':') {
            IspDebugPrint(context, 1, "Missing start of record (':') wrong byte %c / %02X\n", c,
                          static_cast<unsigned>(static_cast<uint8_t>(c)));
            return kIspLoadMissingStart;
        }
        scanner.Skip();
        Record record;
        if (!ReadRecordHeader(scanner, conversion, record)) {
            break;
        }
        if (record.type == kRecordEndOfFile) {
            break;  // nothing after the end-of-file record is read
        }
        bool cutShort = false;
        if (uint32_t result = ApplyRecord(scanner, conversion, record, cutShort);
            result != kIspLoadOk) {
            return result;
        }
        if (cutShort) {
            break;
        }
        scanner.SkipLine();  // the checksum (never checked) and the line end
    }
    return kIspLoadOk;
}

// Debug aid at level 4 and up: the converted image as a binary file in the current
// folder.
void WriteDebugImage(const IspContext& context) {
    FilePtr out(std::fopen("debugout.bin", "wb"));
    if (out) {
        std::fwrite(context.image.data(), 1, context.imageSize, out.get());
    }
}

void PadToWords(IspContext& context) {
    uint32_t padded = (context.imageSize + 3) & ~uint32_t{3};
    if (padded != context.imageSize) {
        IspDebugPrint(
            context, 2, "Warning:  data not aligned to 32 bits, padded (length was %lX, now %lX)\n",
            static_cast<unsigned long>(context.imageSize), static_cast<unsigned long>(padded));
        context.imageSize = padded;
    }
}

// The length is taken from the file, but only the bytes actually read are used: the
// file is outside input and may change or lie about its size.
uint32_t ReadWholeFile(IspContext& context, std::vector<char>& text) {
    FilePtr file(std::fopen(context.hexFilePath.c_str(), "rb"));
    if (!file) {
        IspDebugPrint(context, 1, "Can't _open file %s\n", context.hexFilePath.c_str());
        return kIspLoadCannotOpen;
    }
    long length = -1;
    if (std::fseek(file.get(), 0, SEEK_END) == 0) {
        length = std::ftell(file.get());
    }
    if (length < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) {
        IspDebugPrint(context, 1, "\nFileLength = -1 !?!\n");
        return kIspLoadNoLength;
    }
    text.resize(static_cast<size_t>(length));
    text.resize(std::fread(text.data(), 1, text.size(), file.get()));
    return kIspLoadOk;
}

uint32_t LoadImage(IspContext& context) {
    std::vector<char> text;
    if (uint32_t result = ReadWholeFile(context, text); result != kIspLoadOk) {
        return result;
    }
    IspDebugPrint(context, 2, "File %s:\n\tloaded...\n", context.hexFilePath.c_str());
    if (context.convertHex) {
        if (uint32_t result = ConvertHex(context, text, text.size()); result != kIspLoadOk) {
            return result;
        }
        IspDebugPrint(context, 2, "\tconverted to binary format...\n");
        if (context.trace.level >= 4) {
            WriteDebugImage(context);
        }
    } else {
        context.image.assign(text.begin(), text.end());
        context.imageSize = static_cast<uint32_t>(text.size());
    }
    IspDebugPrint(context, 2, "\timage size : %ld\n", static_cast<long>(context.imageSize));
    if (context.imageSize == 0) {
        // Nothing to program: refused here, before the download erases anything.
        IspDebugPrint(context, 1, "No data in file %s\n", context.hexFilePath.c_str());
        return kIspLoadNoLength;
    }
    PadToWords(context);
    size_t readable = size_t{context.imageSize} + kIspImageReadSlack;
    if (context.image.size() < readable) {
        context.image.resize(readable, kErasedByte);
    }
    return kIspLoadOk;
}

}  // namespace

uint8_t IspHexDigit(IspTrace& trace, char digit) {
    if (digit >= '0' && digit <= '9') {
        return static_cast<uint8_t>(digit - '0');
    }
    if (digit >= 'A' && digit <= 'F') {
        return static_cast<uint8_t>(digit - 'A' + 10);
    }
    if (digit >= 'a' && digit <= 'f') {
        return static_cast<uint8_t>(digit - 'a' + 10);
    }
    IspDebugPrint(trace, 1, "Wrong Hex-Nibble %c (%02X)\n", digit,
                  static_cast<unsigned>(static_cast<uint8_t>(digit)));
    return 0xFF;
}

Outcome IspLoadImage(IspContext& context) {
    context.image.clear();
    context.imageSize = 0;
    context.imageBase = 0;
    context.startAddress = 0;
    try {
        uint32_t result = LoadImage(context);
        return result == kIspLoadOk ? Outcome::Success() : Outcome::ImageFailed(result);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    IspDebugPrint(context, 1, "Not enough memory to load file %s\n", context.hexFilePath.c_str());
    return Outcome::ImageFailed(kIspLoadOutOfMemory);
}
