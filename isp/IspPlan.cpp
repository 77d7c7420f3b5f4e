#include "isp/IspPlan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "isp/IspDownload.h"
#include "isp/IspFlashWriter.h"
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

// A data line carries 45 bytes in 63 characters ("M", 60, CR LF) and is echoed whole.
constexpr uint32_t kLineCharacters = 63;
// A checksum of a group of 20 lines (at most 20 x 45 x 255) has up to six digits, then
// CR LF; its echo is followed by "OK" CR LF.
constexpr uint32_t kChecksumCharacters = 8;
constexpr uint32_t kChecksumAnswerBytes = kChecksumCharacters + 4;
// A command's status line: "0" CR LF.
constexpr uint32_t kStatusBytes = 3;
// A full-speed USB bulk packet of the common bridges carries 62 bytes of data.
constexpr uint32_t kBridgePacketBytes = 62;

// Counts one command, the letter and its numbers: its echo and its status line.
void AddCommand(IspTransferShape& shape, char letter, std::initializer_list<long> numbers) {
    std::string text(1, letter);
    for (long number : numbers) {
        text += " " + std::to_string(number);
    }
    const uint32_t bytes = static_cast<uint32_t>(text.size() + 2) + kStatusBytes;  // CR LF
    for (IspTransferShape::Commands& kind : shape.commands) {
        if (kind.answerBytes == bytes) {
            ++kind.count;
            return;
        }
    }
    shape.commands.push_back({1, bytes});
}

void AddPrepareAndErase(IspTransferShape& shape, long first, long last, bool erase) {
    AddCommand(shape, 'P', {first, last});
    if (erase) {
        AddCommand(shape, 'E', {first, last});
    }
}

// One block as IspFlashWriter::SendSector sends it: the write command, its lines in
// groups of 20, then (to flash) the prepare, the copy and the compare.
void AddBlock(IspTransferShape& shape, const IspTransferPlan& plan, uint32_t sector,
              uint32_t flashAddress, uint32_t block, uint32_t sectorBytes) {
    const uint32_t writeSize = IspWriteSize(block);
    const uint32_t copySize =
        plan.ramOnly ? 0 : IspCopySize(writeSize, sectorBytes, plan.maxCopySize);
    const uint32_t sent = std::max(writeSize, IspWriteSize(copySize));
    const uint32_t lines = sent / kIspLineBytes;
    AddCommand(shape, 'W', {static_cast<long>(kIspRamBuffer), static_cast<long>(sent)});
    shape.dataLines += lines;
    shape.groups += (lines + kIspLinesPerChecksum - 1) / kIspLinesPerChecksum;
    if (plan.ramOnly) {
        return;
    }
    AddCommand(shape, 'P', {static_cast<long>(sector), static_cast<long>(sector)});
    AddCommand(shape, 'C',
               {static_cast<long>(flashAddress), static_cast<long>(kIspRamBuffer),
                static_cast<long>(copySize)});
    if (plan.verify) {
        const uint32_t skip =
            flashAddress < kIspUncomparedBytes ? kIspUncomparedBytes - flashAddress : 0;
        AddCommand(shape, 'M',
                   {static_cast<long>(flashAddress + skip), static_cast<long>(kIspRamBuffer + skip),
                    static_cast<long>(copySize - skip)});
    }
}

}  // namespace

IspTransferShape IspShapeOfTransfer(const IspTransferPlan& plan, uint32_t imageSize) {
    IspTransferShape shape;
    std::vector<IspSectorStep> order =
        IspProgramOrder(plan.sectorSizes, plan.sectorCount, imageSize);
    if (order.empty() || plan.maxCopySize == 0) {
        return shape;
    }
    if (!plan.ramOnly) {
        if (plan.wipe) {
            AddPrepareAndErase(shape, 0, static_cast<long>(plan.sectorCount) - 1, true);
        } else if (order.front().sector != 0) {
            AddPrepareAndErase(shape, 0, 0, true);
        }
    }
    for (const IspSectorStep& step : order) {
        if (!plan.ramOnly) {
            long sector = static_cast<long>(step.sector);
            AddPrepareAndErase(shape, sector, sector, !plan.wipe);
        }
        for (uint32_t position = 0; position < step.bytes;) {
            uint32_t block = std::min(step.bytes - position, plan.maxCopySize);
            AddBlock(shape, plan, step.sector, step.offset + position, block,
                     plan.sectorSizes[step.sector]);
            position += block;
        }
    }
    return shape;
}

IspTransferShape IspShapeOnUsualPart(uint32_t imageSize) {
    constexpr uint32_t kLpc2148 = 0x0402FF25;
    const LpcPart& part = LpcPartTable[LpcFindPart(kLpc2148)];
    IspTransferPlan plan;
    plan.sectorSizes = part.sectorSizes;
    plan.sectorCount = part.sectorCount;
    plan.maxCopySize = part.maxCopySize;
    return IspShapeOfTransfer(plan, imageSize);
}

// Bytes leave the chip one character time apart. Behind a bridge a packet goes when its
// 62nd byte comes, or holdMs after its first byte came, whichever is first; the byte
// after it opens the next packet. Behind a network server the last byte waits alike for
// every answer.
double IspLastByteHeldMs(const IspLinkHold& link, uint32_t count, int32_t baud) {
    const double hold = std::max(link.holdMs, 0.0);
    if (!link.packets || count == 0 || baud <= 0) {
        return count == 0 ? 0 : hold;
    }
    const double charMs = 1000.0 * kIspBitsPerCharacter / baud;
    double opened = 0;
    uint32_t inPacket = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const double at = i * charMs;
        if (inPacket > 0 && opened + hold <= at) {
            inPacket = 0;  // the timer sent the packet before this byte came
        }
        if (inPacket == 0) {
            opened = at;
        }
        if (++inPacket == kBridgePacketBytes) {
            inPacket = 0;  // full: sent as the byte came
        }
    }
    const double last = (count - 1) * charMs;
    return inPacket == 0 ? 0 : opened + hold - last;
}

namespace {

// One exchange that waits for its answer: the chip echoes each character once it has
// come whole, so the answer's first byte leaves the chip two character times after the
// exchange began and its last answerBytes - 1 character times later; then the link
// holds it back.
double ExchangeSeconds(uint32_t answerBytes, int32_t baud, const IspLinkHold& link) {
    const double charSeconds = static_cast<double>(kIspBitsPerCharacter) / baud;
    return (answerBytes + 1) * charSeconds + IspLastByteHeldMs(link, answerBytes, baud) / 1000.0;
}

}  // namespace

IspTransferForecast IspForecastTransfer(const IspTransferShape& shape, int32_t baud,
                                        const IspLinkHold& link) {
    IspTransferForecast forecast;
    if (baud <= 0) {
        return forecast;
    }
    double commands = 0;
    for (const IspTransferShape::Commands& kind : shape.commands) {
        commands += kind.count * ExchangeSeconds(kind.answerBytes, baud, link);
    }
    const double lines = shape.dataLines;
    const double groups = shape.groups;
    forecast.wireSeconds = lines * kLineCharacters * kIspBitsPerCharacter / baud;
    forecast.stopAndWaitSeconds = commands + lines * ExchangeSeconds(kLineCharacters, baud, link) +
                                  groups * ExchangeSeconds(kChecksumAnswerBytes, baud, link);
    // A streamed group goes out back to back and is answered as it goes; its last answer
    // byte is held like that of one long exchange.
    const uint32_t fullGroup = kIspLinesPerChecksum * kLineCharacters + kChecksumAnswerBytes;
    const double streamedGroup = ExchangeSeconds(fullGroup, baud, link);
    const double characterSeconds = static_cast<double>(kIspBitsPerCharacter) / baud;
    const double shortLines = groups * kIspLinesPerChecksum - lines;  // the last groups' gaps
    forecast.streamedSeconds =
        commands + groups * streamedGroup - shortLines * kLineCharacters * characterSeconds;
    return forecast;
}

IspLineModeChoice IspChooseLineMode(IspLineMode asked, const IspTransferShape& shape, int32_t baud,
                                    const IspLinkHold& link, int64_t watchdogSeconds) {
    IspLineModeChoice choice;
    choice.forecast = IspForecastTransfer(shape, baud, link);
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

namespace {

// What the user can do about what holds the replies back.
std::string SlowLinkAdvice(const IspPortFacts& port) {
    if (port.networkPort) {
        return "The port is carried by a network serial server: the network and the server "
               "hold the answers back, not a USB adapter. A server nearer the instrument, or a "
               "wired network instead of a wireless one, shortens the wait.";
    }
    if (port.control == platform::LatencyTimerControl::DriverSettings) {
        return "To shorten it, set the port's latency timer to 1 ms: Device Manager, the port's "
               "Properties, Port Settings, Advanced, Latency Timer.";
    }
    if (port.lowLatencyTaken) {
        return "The port's driver took the low-latency request, so the delay is the adapter's "
               "own.";
    }
    return "The port's driver did not take the low-latency request that sets the latency "
           "timer of FTDI adapters to 1 ms.";
}

}  // namespace

std::string IspLineModeNote(const IspLineModeChoice& choice, double linkLatencyMs,
                            int64_t watchdogSeconds, const IspPortFacts& port,
                            const std::string& streamHint) {
    char text[512];
    const int latency = static_cast<int>(std::lround(linkLatencyMs));
    const char* holder = port.networkPort ? "The network to the serial server" : "The USB adapter";
    switch (choice.reason) {
        case IspLineModeReason::OutlastsWatchdog:
            // A line that holds nothing back still takes a character's time per echo.
            if (latency < 1) {
                std::snprintf(text, sizeof text,
                              "Sending the data without waiting for each line, so the update "
                              "ends within the boot loader's %lld s.",
                              static_cast<long long>(watchdogSeconds));
                return text;
            }
            std::snprintf(text, sizeof text,
                          "%s holds replies back for about %d ms; sending the data "
                          "without waiting for each line, so the update ends within the boot "
                          "loader's %lld s.",
                          holder, latency, static_cast<long long>(watchdogSeconds));
            return text;
        case IspLineModeReason::SlowLink: {
            std::snprintf(text, sizeof text,
                          "%s holds replies back for about %d ms: this update takes "
                          "about %.0f s, where sending the data without waiting for each line "
                          "would take about %.0f s.",
                          holder, latency, choice.forecast.stopAndWaitSeconds,
                          choice.forecast.streamedSeconds);
            std::string note = std::string(text) + " " + SlowLinkAdvice(port);
            return streamHint.empty() ? note : note + " " + streamHint;
        }
        case IspLineModeReason::ChipFifoTooSmall:
            return "The data lines wait for their echoes: at this baud rate the chip cannot take "
                   "them streamed.";
        case IspLineModeReason::Asked:
        case IspLineModeReason::Quick:
            break;
    }
    return {};
}
