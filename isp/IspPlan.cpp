#include "isp/IspPlan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "isp/IspDownload.h"
#include "isp/LpcParts.h"

namespace {

// The copy sizes of the chip, smallest first.
constexpr uint32_t kSmallestCopy = 512;
constexpr uint32_t kCopyFor1KiBSectors = 1024;
constexpr uint32_t kCopyFor4KiBSectors = 4096;
constexpr uint32_t kLargestCopy = 8192;

// Characters on the wire per image byte, as tenths.
constexpr uint32_t kCharactersPerTenBytes = 17;
constexpr int64_t kWatchdogSpareSeconds = 10;
constexpr int64_t kWatchdogClockDivider = 16;

char UuChar(unsigned value) {
    return static_cast<char>(value == 0 ? 0x60 : value + 32);
}

}  // namespace

std::string IspUuencodeLine(const uint8_t* bytes, uint32_t& blockSum) {
    std::string line;
    line.reserve(1 + kIspLineBytes / 3 * 4 + 2);
    line += static_cast<char>(32 + kIspLineBytes);
    for (uint32_t i = 0; i < kIspLineBytes; i += 3) {
        unsigned b0 = bytes[i], b1 = bytes[i + 1], b2 = bytes[i + 2];
        line += UuChar(b0 >> 2);
        line += UuChar(((b0 & 3) << 4) | (b1 >> 4));
        line += UuChar(((b1 & 15) << 2) | (b2 >> 6));
        line += UuChar(b2 & 63);
        blockSum += b0 + b1 + b2;
    }
    line += "\r\n";
    return line;
}

int32_t IspProgressPercent(uint32_t imageSize, int64_t bytesNotSent) {
    double size = imageSize;
    double percent = std::floor(100.0 * (size - static_cast<double>(bytesNotSent)) / size);
    return static_cast<int32_t>(std::min(100.0, percent));
}

uint32_t IspWriteSize(uint32_t blockSize) {
    return (blockSize + kIspGroupBytes - 1) / kIspGroupBytes * kIspGroupBytes;
}

uint32_t IspCopySize(uint32_t writeSize, uint32_t sectorBytes, uint32_t maxCopySize) {
    uint32_t size = writeSize < kSmallestCopy           ? kSmallestCopy
                    : sectorBytes < kCopyFor1KiBSectors ? kCopyFor1KiBSectors
                    : sectorBytes < kCopyFor4KiBSectors ? kCopyFor4KiBSectors
                                                        : kLargestCopy;
    return std::min(size, maxCopySize);
}

std::vector<IspSectorStep> IspProgramOrder(const uint32_t* sectorSizes, uint32_t sectorCount,
                                           uint32_t imageSize) {
    uint64_t capacity = 0;
    for (uint32_t sector = 0; sector < sectorCount; ++sector) {
        capacity += sectorSizes[sector];
    }
    if (sectorCount == 0 || imageSize > capacity) {
        return {};
    }
    std::vector<IspSectorStep> order;
    uint32_t offset = sectorSizes[0];
    for (uint32_t sector = 1; offset < imageSize; ++sector) {
        uint32_t bytes = std::min(sectorSizes[sector], imageSize - offset);
        order.push_back({sector, offset, bytes});
        offset += sectorSizes[sector];
    }
    order.push_back({0, 0, std::min(sectorSizes[0], imageSize)});
    return order;
}

namespace {

// A sum line: six digits for 900 bytes of erased flash (or of most code), and CR LF.
constexpr uint64_t kSumLineCharacters = 8;

}  // namespace

uint64_t IspReadWireCharacters(uint32_t size) {
    const uint32_t groupBytes = kIspLineBytes * kIspLinesPerChecksum;
    uint64_t characters = 0;
    for (uint32_t at = 0; at < size; at += groupBytes) {
        uint32_t group = std::min(groupBytes, size - at);
        for (uint32_t line = 0; line < group; line += kIspLineBytes) {
            uint32_t bytes = std::min(kIspLineBytes, group - line);
            characters += 1 + (bytes + 2) / 3 * 4 + 2;  // length, data, CR LF
        }
        characters += kSumLineCharacters;
    }
    return characters;
}

int64_t IspReadSeconds(uint32_t size, int32_t baud) {
    uint64_t bits = IspReadWireCharacters(size) * kIspBitsPerCharacter * 11 / 10;
    uint64_t rate = static_cast<uint64_t>(std::max<int32_t>(baud, 1));
    return static_cast<int64_t>((bits + rate - 1) / rate);
}

int64_t IspWatchdogSeconds(uint32_t imageSize, int32_t baud) {
    // 32-bit arithmetic, as the resident boot loader's count has always been worked out.
    uint32_t characters = (imageSize * kCharactersPerTenBytes + 1) / 10;
    int64_t rate = std::max<int32_t>(baud, 1);
    return (int64_t{characters} * kIspBitsPerCharacter + 5) / rate + kWatchdogSpareSeconds;
}

int64_t IspWatchdogCount(const std::string& oscillatorKHz, int64_t seconds) {
    int64_t clockHz = std::strtol(oscillatorKHz.c_str(), nullptr, 10) * 1000;
    return ((clockHz + kWatchdogClockDivider - 1) / kWatchdogClockDivider) * seconds;
}

namespace {

// The LPC2000 UART's receive FIFO.
constexpr double kChipRxFifoChars = 16;
// Places kept free: one for the character that completes just as the work ends, the
// rest for a line end that takes longer than reckoned below.
constexpr double kChipRxFifoReserveChars = 4;
// The most the boot loader is taken to spend at a data line end decoding 60 characters
// and storing 45 bytes. It runs on the crystal (12 MHz on these instruments) with the
// PLL off; some 60 instructions per byte with the flash wait states make about 0.3 ms.
// Three times that covers the line's checks, and twice again a slower crystal (10 MHz
// is the lowest these parts take) and whatever else the boot code does there.
constexpr double kLineEndWorkWorstSeconds = 0.002;

}  // namespace

// Characters that reach the chip during the work: 7.7 at 38400 baud, well within the 12
// places; 11.5 at 57600; 23 at 115200, more than the whole FIFO.
bool IspStreamKeepsWithinChipFifo(int32_t baud) {
    double characters = kLineEndWorkWorstSeconds * baud / static_cast<double>(kIspBitsPerCharacter);
    return baud > 0 && characters <= kChipRxFifoChars - kChipRxFifoReserveChars;
}

uint32_t IspLargestFlashBytes() {
    uint64_t largest = 0;
    for (const LpcPart& part : LpcPartTable) {
        uint64_t bytes = 0;
        for (uint32_t sector = 0; sector < part.sectorCount; ++sector) {
            bytes += part.sectorSizes[sector];
        }
        largest = std::max(largest, bytes);
    }
    return static_cast<uint32_t>(largest);
}

std::string IspStartAddressProblem(uint32_t startAddress) {
    if (startAddress % 4 != 0) {
        return "is not on a word boundary";
    }
    uint32_t largestRam = 0;
    for (const LpcPart& part : LpcPartTable) {
        largestRam = std::max(largestRam, static_cast<uint32_t>(part.ramKiB) * 1024);
    }
    bool inFlash = startAddress < IspLargestFlashBytes();
    bool inRam = startAddress >= kIspRamImageBase && startAddress - kIspRamImageBase < largestRam;
    if (!inFlash && !inRam) {
        return "lies outside the flash and the RAM of every part this program knows";
    }
    return {};
}

namespace {

// On the wire, a data line carries 45 bytes in 63 characters; its echo comes back
// while it goes out.
constexpr double kLineCharacters = 63;
// A checksum exchange follows every kIspLinesPerChecksum lines and the end of each
// write; each block (at most 4096 bytes on most parts) takes a write, a prepare, a copy
// and a compare command, and each sector a prepare and an erase, about one more per block.
constexpr double kBlockBytes = 4096;
constexpr double kCommandsPerBlock = 5;
constexpr double kExtraChecksumsPerBlock = 1;

}  // namespace

IspTransferForecast IspForecastTransfer(uint32_t imageSize, int32_t baud, double linkLatencyMs) {
    IspTransferForecast forecast;
    if (baud <= 0) {
        return forecast;
    }
    double lines = std::ceil(imageSize / static_cast<double>(kIspLineBytes));
    double blocks = std::ceil(imageSize / kBlockBytes);
    double checksums = lines / kIspLinesPerChecksum + blocks * kExtraChecksumsPerBlock;
    double commands = blocks * kCommandsPerBlock;
    double latency = std::max(linkLatencyMs, 0.0) / 1000.0;
    forecast.wireSeconds = lines * kLineCharacters * kIspBitsPerCharacter / baud;
    forecast.streamedSeconds = forecast.wireSeconds + (checksums + commands) * latency;
    forecast.stopAndWaitSeconds = forecast.streamedSeconds + lines * latency;
    return forecast;
}

IspLineModeChoice IspChooseLineMode(IspLineMode asked, uint32_t imageSize, int32_t baud,
                                    double linkLatencyMs, int64_t watchdogSeconds) {
    IspLineModeChoice choice;
    choice.forecast = IspForecastTransfer(imageSize, baud, linkLatencyMs);
    const bool fifoTakesIt = IspStreamKeepsWithinChipFifo(baud);
    switch (asked) {
        case IspLineMode::StopAndWait:
            return choice;
        case IspLineMode::Streamed:
            choice.stream = fifoTakesIt;
            choice.reason =
                fifoTakesIt ? IspLineModeReason::Asked : IspLineModeReason::ChipFifoTooSmall;
            return choice;
        case IspLineMode::Auto:
            break;
    }
    const double stopAndWait = choice.forecast.stopAndWaitSeconds;
    if (watchdogSeconds > 0 &&
        stopAndWait > kIspWatchdogShare * static_cast<double>(watchdogSeconds) && fifoTakesIt) {
        choice.stream = true;
        choice.reason = IspLineModeReason::OutlastsWatchdog;
    } else if (stopAndWait > kIspSlowLinkRatio * choice.forecast.streamedSeconds) {
        choice.reason = IspLineModeReason::SlowLink;
    } else {
        choice.reason = IspLineModeReason::Quick;
    }
    return choice;
}

std::string IspLineModeNote(const IspLineModeChoice& choice, double linkLatencyMs,
                            int64_t watchdogSeconds, bool networkPort) {
    char text[512];
    const int latency = static_cast<int>(std::lround(linkLatencyMs));
    const char* holder = networkPort ? "The network to the serial server" : "The USB adapter";
    switch (choice.reason) {
        case IspLineModeReason::OutlastsWatchdog:
            std::snprintf(text, sizeof text,
                          "%s holds replies back for about %d ms; sending the data "
                          "without waiting for each line, so the update ends within the boot "
                          "loader's %lld s.",
                          holder, latency, static_cast<long long>(watchdogSeconds));
            return text;
        case IspLineModeReason::SlowLink:
            std::snprintf(text, sizeof text,
                          "%s holds replies back for about %d ms: this update takes "
                          "about %.0f s, where sending the data without waiting for each line "
                          "would take about %.0f s.",
                          holder, latency, choice.forecast.stopAndWaitSeconds,
                          choice.forecast.streamedSeconds);
            return text;
        case IspLineModeReason::ChipFifoTooSmall:
            return "The data lines wait for their echoes: at this baud rate the chip cannot take "
                   "them streamed.";
        case IspLineModeReason::Asked:
        case IspLineModeReason::Quick:
            break;
    }
    return {};
}
