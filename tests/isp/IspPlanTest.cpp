// The download's arithmetic on its own: the uuencoded data line, the write and copy
// sizes, the order of the sectors, and the resident boot loader's watchdog.

#include "isp/IspPlan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "isp/LpcParts.h"

namespace {

constexpr uint32_t KiB = 1024;

std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

TEST(IspPlan, UuencodedLinesAndTheirSums) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;  // 45 bytes
        std::string line;
        uint32_t sum;
    };
    // "Cat" is uuencode's textbook example: "0V%T". A value of 0 is the grave accent.
    std::vector<uint8_t> cat;
    for (int i = 0; i < 15; ++i) {
        cat.insert(cat.end(), {'C', 'a', 't'});
    }
    const Case cases[] = {
        {"zeros", std::vector<uint8_t>(45, 0), "M" + std::string(60, '`') + "\r\n", 0},
        {"all ones", std::vector<uint8_t>(45, 0xFF), "M" + std::string(60, '_') + "\r\n", 45 * 255},
        {"Cat", cat, "M" + Repeat("0V%T", 15) + "\r\n", 15 * ('C' + 'a' + 't')},
    };
    for (const Case& c : cases) {
        uint32_t sum = 7;  // the line's bytes are added to what the block holds already
        EXPECT_EQ(IspUuencodeLine(c.bytes.data(), sum), c.line) << c.name;
        EXPECT_EQ(sum, 7 + c.sum) << c.name;
    }
}

// Whole percent of the image sent, rounded down; the rounded-up writes send more lines
// than the image fills, so it stops at 100.
TEST(IspPlan, ProgressPercent) {
    struct Case {
        uint32_t imageSize;
        int64_t bytesNotSent;
        int32_t percent;
    };
    const Case cases[] = {
        {1000, 1000, 0}, {1000, 955, 4},   {1000, 990, 1}, {1000, 10, 99},
        {1000, 0, 100},  {1000, -35, 100}, {4, -41, 100},  {0x679B0, 0x679B0 - 45, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IspProgressPercent(c.imageSize, c.bytesNotSent), c.percent)
            << c.imageSize << " " << c.bytesNotSent;
    }
}

TEST(IspPlan, WriteAndCopySizes) {
    struct WriteCase {
        uint32_t block;
        uint32_t write;
    };
    for (WriteCase c : {WriteCase{1, 180}, WriteCase{100, 180}, WriteCase{180, 180},
                        WriteCase{181, 360}, WriteCase{4096, 23 * 180}}) {
        EXPECT_EQ(IspWriteSize(c.block), c.write) << "block " << c.block;
    }
    struct CopyCase {
        uint32_t write;
        uint32_t sectorBytes;
        uint32_t maxCopy;
        uint32_t copy;
    };
    const CopyCase copies[] = {
        {180, 100, 4096, 512},     // a write below 512 bytes
        {1080, 900, 8192, 1024},   // a sector's byte count below 1024
        {1260, 1100, 8192, 4096},  // below 4096: the copy reaches past the write
        {4140, 4096, 8192, 8192},  // 4096 and more
        {4140, 4096, 4096, 4096},  // never above the part's largest copy
        {1080, 5000, 4096, 4096},
    };
    for (const CopyCase& c : copies) {
        EXPECT_EQ(IspCopySize(c.write, c.sectorBytes, c.maxCopy), c.copy)
            << c.write << " " << c.sectorBytes << " " << c.maxCopy;
    }
}

TEST(IspPlan, SectorZeroLastWheneverTheImageGoesBeyondIt) {
    // LPC2148: 8 sectors of 4 KiB, 14 of 32 KiB, 5 of 4 KiB; LPC2103: 8 of 4 KiB.
    const LpcPart& lpc2148 = LpcPartTable[LpcFindPart(0x0402FF25)];
    const LpcPart& lpc2103 = LpcPartTable[LpcFindPart(0x0004FF11)];
    auto fourKiBSectors = [](uint32_t last) {
        std::vector<IspSectorStep> steps;
        for (uint32_t s = 1; s <= last; ++s) {
            steps.push_back({s, s * 4 * KiB, 4 * KiB});
        }
        return steps;
    };
    auto then = [](std::vector<IspSectorStep> steps, std::vector<IspSectorStep> more) {
        steps.insert(steps.end(), more.begin(), more.end());
        return steps;
    };
    struct Case {
        const char* name;
        const LpcPart& part;
        uint32_t imageSize;
        std::vector<IspSectorStep> order;
    };
    const Case cases[] = {
        {"fits in sector 0", lpc2148, 100, {{0, 0, 100}}},
        {"fills sector 0", lpc2148, 4 * KiB, {{0, 0, 4 * KiB}}},
        {"one byte beyond", lpc2148, 4 * KiB + 4, {{1, 4 * KiB, 4}, {0, 0, 4 * KiB}}},
        {"ends inside sector 8", lpc2148, 32 * KiB + 5000,
         then(fourKiBSectors(7), {{8, 32 * KiB, 5000}, {0, 0, 4 * KiB}})},
        {"ends with sector 8", lpc2148, 64 * KiB,
         then(fourKiBSectors(7), {{8, 32 * KiB, 32 * KiB}, {0, 0, 4 * KiB}})},
        {"fills the part", lpc2103, 32 * KiB, then(fourKiBSectors(7), {{0, 0, 4 * KiB}})},
        {"too large", lpc2103, 32 * KiB + 4, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IspProgramOrder(c.part.sectorSizes, c.part.sectorCount, c.imageSize), c.order)
            << c.name;
    }
    EXPECT_TRUE(IspProgramOrder(nullptr, 0, 64).empty()) << "a part without flash sectors";
}

// A read's own characters: per line its length character, four characters per three
// bytes begun, CR LF; a sum line of six digits and CR LF per group of 20 lines and after
// the last.
TEST(IspPlan, ReadWireCharactersAndTime) {
    const struct {
        uint32_t size;
        uint64_t characters;
    } cases[] = {
        {0, 0},
        {4, 1 + 8 + 2 + 8},
        {45, 63 + 8},
        {900, 20 * 63 + 8},
        {904, 20 * 63 + 8 + (1 + 8 + 2) + 8},
        {1800, 2 * (20 * 63 + 8)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IspReadWireCharacters(c.size), c.characters) << c.size;
    }
    // The time allowed covers the characters with a tenth to spare, rounded up.
    EXPECT_EQ(IspReadSeconds(0, 38400), 0);
    EXPECT_EQ(IspReadSeconds(4, 38400), 1);
    const double wire = static_cast<double>(IspReadWireCharacters(512000)) * 10 / 38400;
    EXPECT_GE(IspReadSeconds(512000, 38400), static_cast<int64_t>(wire * 1.1));
    EXPECT_LE(IspReadSeconds(512000, 38400), static_cast<int64_t>(wire * 1.1) + 1);
}

TEST(IspPlan, ResidentBootLoaderWatchdog) {
    struct Case {
        uint32_t imageSize;
        int32_t baud;
        int64_t seconds;
        int64_t count;  // at 12 MHz, counted divided by 16
    };
    const Case cases[] = {
        {0x679B0, 38400, 197, 750000LL * 197},  // the carried image
        {20000, 38400, 18, 13500000},
        {0, 38400, 10, 7500000},                // only the ten seconds to spare
        {20000, 0, 340015, 750000LL * 340015},  // no rate: taken as 1
    };
    for (const Case& c : cases) {
        int64_t seconds = IspWatchdogSeconds(c.imageSize, c.baud);
        EXPECT_EQ(seconds, c.seconds) << c.imageSize << " at " << c.baud;
        EXPECT_EQ(IspWatchdogCount("12000", seconds), c.count) << c.imageSize;
    }
}

// The Go runs ARM code at the start address: on a word boundary, in some part's flash or
// on-chip RAM. Anything else the chip would refuse after the whole image was written.
TEST(IspPlan, StartAddressesTheGoCanTake) {
    const uint32_t flashEnd = IspLargestFlashBytes();
    struct Case {
        uint32_t start;
        const char* problem;  // empty: the Go can take it
    };
    const Case cases[] = {
        {0, ""},
        {0x250, ""},
        {flashEnd - 4, ""},
        {flashEnd, "lies outside the flash and the RAM of every part this program knows"},
        {0x3FFFFFFC, "lies outside the flash and the RAM of every part this program knows"},
        {0x40000000, ""},
        {0x40000200, ""},
        {0x40100000, "lies outside the flash and the RAM of every part this program knows"},
        {0xFFFFFFFC, "lies outside the flash and the RAM of every part this program knows"},
        {0xFFFFFFFF, "is not on a word boundary"},
        {0x252, "is not on a word boundary"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IspStartAddressProblem(c.start), c.problem) << std::hex << c.start;
    }
}

// The chip's 16-byte receive FIFO must hold what comes while the boot loader works at
// a line end (taken at 2 ms at most), with four places to spare.
TEST(IspPlan, StreamingIsKeptToRatesAtWhichTheChipsFifoCoversItsLineEndWork) {
    struct Case {
        int32_t baud;
        bool streams;
    };
    const Case cases[] = {
        {9600, true},                 // 1.9 characters
        {38400, true},                // 7.7: the rate of the update
        {57600, true},                // 11.5: within the 12 places
        {60000, true},                // 12.0: the last rate that fits
        {60001, false},               // just over
        {115200, false},              // 23: more than the whole FIFO
        {230400, false}, {0, false},  // no rate, no stream
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IspStreamKeepsWithinChipFifo(c.baud), c.streams) << c.baud;
    }
}

}  // namespace

// The run's choice of how the data lines go, from the link's latency, the resident boot
// loader's watchdog and the image. The carried firmware is 424368 bytes, which the
// watchdog gives 197 s at 38400 baud.
TEST(IspPlan, LineModeFollowsTheLinkTheWatchdogAndTheImage) {
    constexpr uint32_t kCarried = 424368;
    constexpr int64_t kCarriedWatchdog = 197;
    struct Case {
        const char* name;
        IspLineMode asked;
        uint32_t imageSize;
        int32_t baud;
        double latencyMs;
        int64_t watchdogSeconds;
        bool stream;
        IspLineModeReason reason;
        const char* noteHas;  // empty: no note
    };
    const Case cases[] = {
        {"a 16 ms adapter before the watchdog", IspLineMode::Auto, kCarried, 38400, 16,
         kCarriedWatchdog, true, IspLineModeReason::OutlastsWatchdog,
         "holds replies back for about 16 ms; sending the data without waiting for each line, "
         "so the update ends within the boot loader's 197 s."},
        {"a 1 ms adapter before the watchdog: too close to it", IspLineMode::Auto, kCarried, 38400,
         1, kCarriedWatchdog, true, IspLineModeReason::OutlastsWatchdog, "about 1 ms"},
        {"a clean line before the watchdog", IspLineMode::Auto, kCarried, 38400, 0,
         kCarriedWatchdog, false, IspLineModeReason::Quick, ""},
        {"a 16 ms adapter, no watchdog", IspLineMode::Auto, kCarried, 38400, 16, 0, false,
         IspLineModeReason::SlowLink,
         "holds replies back for about 16 ms: this update takes about"},
        {"a 16 ms adapter, a small image within its watchdog", IspLineMode::Auto, 8 * KiB, 38400,
         16, 13, false, IspLineModeReason::SlowLink, "about 16 ms"},
        {"stop-and-wait asked for", IspLineMode::StopAndWait, kCarried, 38400, 16, kCarriedWatchdog,
         false, IspLineModeReason::Asked, ""},
        {"a stream asked for", IspLineMode::Streamed, kCarried, 38400, 0, 0, true,
         IspLineModeReason::Asked, ""},
        {"a stream asked for beyond the chip's FIFO", IspLineMode::Streamed, kCarried, 230400, 0, 0,
         false, IspLineModeReason::ChipFifoTooSmall, "cannot take them streamed"},
        {"beyond the chip's FIFO the watchdog cannot be helped", IspLineMode::Auto, kCarried,
         230400, 16, 40, false, IspLineModeReason::SlowLink, "about 16 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IspLineModeChoice choice =
            IspChooseLineMode(c.asked, c.imageSize, c.baud, c.latencyMs, c.watchdogSeconds);
        EXPECT_EQ(choice.stream, c.stream);
        EXPECT_EQ(choice.reason, c.reason);
        std::string note = IspLineModeNote(choice, c.latencyMs, c.watchdogSeconds);
        if (std::string(c.noteHas).empty()) {
            EXPECT_EQ(note, "");
        } else {
            EXPECT_NE(note.find(c.noteHas), std::string::npos) << note;
        }
    }
}

// Behind a network serial server the words name the network, not a USB adapter.
TEST(IspPlan, TheNoteNamesWhatHoldsTheRepliesBack) {
    IspLineModeChoice slow = IspChooseLineMode(IspLineMode::Auto, 8 * 1024, 38400, 16, 13);
    ASSERT_EQ(slow.reason, IspLineModeReason::SlowLink);
    for (bool network : {false, true}) {
        const std::string note = IspLineModeNote(slow, 16, 13, network);
        const std::string holder =
            network ? "The network to the serial server holds" : "The USB adapter holds";
        EXPECT_EQ(note.rfind(holder, 0), 0u) << note;
    }
}

// The forecast against what the bench measured for the carried firmware at 38400 baud
// behind a 16 ms adapter: stop-and-wait about 2.1 times the wire time, streamed about
// 1.07 times.
TEST(IspPlan, TransferForecastOfTheCarriedFirmware) {
    IspTransferForecast clean = IspForecastTransfer(424368, 38400, 0);
    EXPECT_NEAR(clean.wireSeconds, 154.7, 0.5);
    EXPECT_DOUBLE_EQ(clean.stopAndWaitSeconds, clean.wireSeconds);
    IspTransferForecast slow = IspForecastTransfer(424368, 38400, 16);
    EXPECT_GT(slow.stopAndWaitSeconds / slow.wireSeconds, 1.9);
    EXPECT_LT(slow.stopAndWaitSeconds / slow.wireSeconds, 2.2);
    EXPECT_GT(slow.streamedSeconds / slow.wireSeconds, 1.05);
    EXPECT_LT(slow.streamedSeconds / slow.wireSeconds, 1.15);
}
