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
         "The USB adapter holds replies back for about 16 ms; sending the data without waiting "
         "for each line, so the update ends within the boot loader's 197 s."},
        {"a 1 ms adapter before the watchdog: too close to it", IspLineMode::Auto, kCarried, 38400,
         1, kCarriedWatchdog, true, IspLineModeReason::OutlastsWatchdog, "about 1 ms"},
        // Stop-and-wait takes 164 s here, more than 80 % of the watchdog's time.
        {"a clean line before the watchdog", IspLineMode::Auto, kCarried, 38400, 0,
         kCarriedWatchdog, true, IspLineModeReason::OutlastsWatchdog,
         "Sending the data without waiting for each line, so the update ends within the boot "
         "loader's 197 s."},
        {"a clean line, a small image within its watchdog", IspLineMode::Auto, 64 * KiB, 38400, 0,
         40, false, IspLineModeReason::Quick, ""},
        {"a 16 ms adapter, no watchdog", IspLineMode::Auto, kCarried, 38400, 16, 0, false,
         IspLineModeReason::SlowLink,
         "holds replies back for about 16 ms: this update takes about 329 s, where sending the "
         "data without waiting for each line would take about 170 s."},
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
        IspLineModeChoice choice = IspChooseLineMode(c.asked, IspShapeOnUsualPart(c.imageSize),
                                                     c.baud, {c.latencyMs}, c.watchdogSeconds);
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

// The words about a slow link name what holds the replies back, what the user can do
// about it on this kind of port, and end with the front end's own way to a stream.
TEST(IspPlan, TheSlowLinkNoteNamesTheHolderTheRemedyAndTheFrontEndsOption) {
    using platform::LatencyTimerControl;
    IspLineModeChoice slow =
        IspChooseLineMode(IspLineMode::Auto, IspShapeOnUsualPart(8 * KiB), 38400, {16}, 13);
    ASSERT_EQ(slow.reason, IspLineModeReason::SlowLink);
    struct Case {
        IspPortFacts port;
        const char* hint;
        const char* begins;
        const char* has;
        const char* ends;
    };
    const Case cases[] = {
        {{false, false, LatencyTimerControl::LowLatencyRequest},
         "Run with --fast to stream.",
         "The USB adapter holds",
         "did not take the low-latency request",
         "1 ms. Run with --fast to stream."},
        {{false, true, LatencyTimerControl::LowLatencyRequest},
         "",
         "The USB adapter holds",
         "took the low-latency request",
         "the adapter's own."},
        {{false, false, LatencyTimerControl::DriverSettings},
         "",
         "The USB adapter holds",
         "Device Manager",
         "Latency Timer."},
        {{true, false, LatencyTimerControl::LowLatencyRequest},
         "Run with --fast to stream.",
         "The network to the serial server holds",
         "A server nearer the instrument",
         "shortens the wait. Run with --fast to stream."},
    };
    for (const Case& c : cases) {
        const std::string note = IspLineModeNote(slow, 16, 13, c.port, c.hint);
        EXPECT_EQ(note.rfind(c.begins, 0), 0u) << note;
        EXPECT_NE(note.find(c.has), std::string::npos) << note;
        EXPECT_TRUE(note.ends_with(c.ends)) << note;
    }
    // A stream the run chose itself needs no option.
    IspLineModeChoice chosen =
        IspChooseLineMode(IspLineMode::Auto, IspShapeOnUsualPart(424368), 38400, {16}, 197);
    ASSERT_EQ(chosen.reason, IspLineModeReason::OutlastsWatchdog);
    EXPECT_EQ(IspLineModeNote(chosen, 16, 197, {}, "Run with --fast.").find("--fast"),
              std::string::npos);
}

// A bridge sends a packet when its 62nd byte comes or its timer runs out after the
// first; answer bytes come one character time apart (0.26 ms at 38400 baud).
TEST(IspPlan, HowLongTheLinkHoldsAnAnswersLastByte) {
    constexpr double kChar = 10.0 / 38.4;  // ms
    struct Case {
        const char* name;
        IspLinkHold link;
        uint32_t bytes;
        double heldMs;
    };
    const Case cases[] = {
        {"no bridge", {0, true}, 63, 0},
        {"a short answer waits for the timer", {16, true}, 12, 16 - 11 * kChar},
        {"a data line's echo: a full packet, then one byte alone", {16, true}, 63, 16},
        {"exactly one packet goes when full", {16, true}, 62, 0},
        {"a 1 ms timer sends every fourth byte's packet", {1, true}, 63, 1 - 2 * kChar},
        {"a network server holds every byte alike", {4, false}, 63, 4},
        {"nothing to hold", {16, true}, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(IspLastByteHeldMs(c.link, c.bytes, 38400), c.heldMs, 1e-9) << c.name;
    }
}

// A small plan counted by hand: sectors of 4 KiB, blocks of 4 KiB, 5000 bytes. Sector 1
// (904 bytes) goes first with a 4096-byte copy, so both writes send 4140 bytes: 92 lines
// each, in groups of 20, 20, 20, 20 and 12.
TEST(IspPlan, TheShapeOfATransferCountsWhatTheWriterSends) {
    static constexpr uint32_t kSectors[] = {4096, 4096, 4096};
    struct Case {
        const char* name;
        bool ramOnly, wipe, verify;
        uint32_t lines, groups, commands;
    };
    const Case cases[] = {
        // P 0 0, E 0 0; P 1 1, E 1 1, W, P, C, M; P 0 0, E 0 0, W, P, C, M
        {"sector 0 first and last", false, false, true, 184, 10, 14},
        // P 0 2, E 0 2; P 1 1, W, P, C, M; P 0 0, W, P, C, M
        {"wiped once", false, true, true, 184, 10, 12},
        {"without compares", false, false, false, 184, 10, 12},
        // No copy: 1080 bytes (24 lines) and 4140 (92 lines), in 2 and 5 groups.
        {"into RAM: the writes alone", true, false, true, 116, 7, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IspTransferShape shape =
            IspShapeOfTransfer({kSectors, 3, 4096, c.ramOnly, c.wipe, c.verify}, 5000);
        EXPECT_EQ(shape.dataLines, c.lines);
        EXPECT_EQ(shape.groups, c.groups);
        uint32_t commands = 0;
        for (const auto& kind : shape.commands) {
            commands += kind.count;
        }
        EXPECT_EQ(commands, c.commands);
    }
    EXPECT_EQ(IspShapeOfTransfer({kSectors, 3, 4096}, 3 * 4096 + 1).dataLines, 0u);  // too large
}

// Each exchange: its answer's last byte leaves the chip one character after the
// exchange's last, and the link holds it. 20 lines and their checksum, stop-and-wait:
// 20 x (64 characters + what the link holds a 63-byte echo) + 13 characters + what it
// holds a 12-byte answer; streamed: one exchange of 1272 answer bytes.
TEST(IspPlan, TheForecastAddsUpItsExchanges) {
    constexpr double kChar = 10.0 / 38400;  // s
    IspTransferShape group;
    group.dataLines = 20;
    group.groups = 1;
    group.commands = {{2, 10}};  // P and E: 11 characters and their holds each
    struct Case {
        IspLinkHold link;
        double stopAndWait;
        double streamed;
    };
    const Case cases[] = {
        {{0, true}, 20 * 64 * kChar + 13 * kChar + 2 * 11 * kChar, 1273 * kChar + 2 * 11 * kChar},
        {{0.016, false},  // holdMs 0.016: every answer 16 us later
         20 * 64 * kChar + 13 * kChar + 2 * 11 * kChar + 23 * 16e-6,
         1273 * kChar + 2 * 11 * kChar + 3 * 16e-6},
        {{16, true},
         20 * (64 * kChar + 0.016) + 13 * kChar + (0.016 - 11 * kChar) +
             2 * (11 * kChar + 0.016 - 9 * kChar),
         1273 * kChar + IspLastByteHeldMs({16, true}, 1272, 38400) / 1000 +
             2 * (11 * kChar + 0.016 - 9 * kChar)},
    };
    for (const Case& c : cases) {
        IspTransferForecast forecast = IspForecastTransfer(group, 38400, c.link);
        EXPECT_NEAR(forecast.wireSeconds, 20 * 63 * kChar, 1e-9);
        EXPECT_NEAR(forecast.stopAndWaitSeconds, c.stopAndWait, 1e-9) << c.link.holdMs;
        EXPECT_NEAR(forecast.streamedSeconds, c.streamed, 1e-9) << c.link.holdMs;
    }
}
