// The LPC2000 download against the simulated instrument on a pseudo-terminal: whole
// programming runs, the sector plan, the resident boot loader, every refusal and the
// faults of the line.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <thread>

#include "isp/IspDownload.h"
#include "isp/IspImageFile.h"
#include "isp/IspLineIo.h"
#include "isp/IspPlan.h"
#include "isp/IspTiming.h"
#include "isp/LpcParts.h"
#include "tests/isp/IntelHexWriter.h"
#include "tests/isp/IspTestSupport.h"
#include "tests/support/PtyPair.h"
#include "tests/support/SimFixture.h"

namespace {

using isptest::ContextFixture;
using isptest::DebugCapture;
using testsupport::SimRecord;
using testsupport::SimulatedInstrument;

constexpr uint32_t kStart = 0x250;
constexpr uint32_t KiB = 1024;

// A unit with erased flash: it waits in its ISP boot loader.
sim::Options BlankUnit(uint32_t partId = 0x0402FF25) {
    sim::Options options;
    options.blankFlash = true;
    options.partId = partId;
    return options;
}

// An image of size bytes from address base, and the start address kStart.
std::string ImageHex(uint32_t size, uint32_t base = 0, uint32_t start = kStart) {
    return isptest::HexImage({{base, isptest::PatternBytes(base, size)}}, 32, true, start);
}

class DownloadRun {
public:
    explicit DownloadRun(sim::Options options = BlankUnit()) : m_sim(std::move(options)) {
        EXPECT_TRUE(m_sim.Start()) << m_sim.Error();
    }

    // Loads the image and runs the download on the simulator's port as the driver does.
    Outcome Run(const std::string& hex) {
        fx.context.hexFilePath = m_dir.Write("image.hex", hex);
        EXPECT_EQ(IspLoadImage(fx.context).code, 0u);
        fx.context.portPath = m_sim.DevicePath();
        fx.context.baudRate = baud;
        EXPECT_EQ(IspOpenPort(fx.context), kIspOpenOk);
        IspPurge(fx.context);
        Outcome outcome = IspDownload(fx.context);
        IspClosePort(fx.context);
        return outcome;
    }

    SimRecord Record() const { return m_sim.Record(); }
    // The record once the simulator has taken the last command, a Go sent without
    // waiting for an answer.
    SimRecord RecordAfterGo() const {
        for (int waited = 0; waited < 2000; waited += 5) {
            SimRecord record = Record();
            auto commands = record.Commands();
            if (!commands.empty() && commands.back().rfind("G ", 0) == 0) {
                return record;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return Record();
    }
    std::vector<uint8_t> Flash() { return m_sim.Sim().Flash(); }
    SimulatedInstrument& Sim() { return m_sim; }

    // Sector numbers of the record's events of a type ("erased", "prepared"), in order.
    std::vector<long long> Sectors(const std::string& type) const {
        std::vector<long long> sectors;
        for (const auto& event : Record().OfType(type)) {
            sectors.push_back(event.Number("first"));
        }
        return sectors;
    }

    ContextFixture fx;
    int32_t baud = 38400;

private:
    isptest::TempDir m_dir;
    SimulatedInstrument m_sim;
};

std::vector<long long> Range(long long first, long long last) {
    std::vector<long long> numbers;
    for (long long n = first; n <= last; ++n) {
        numbers.push_back(n);
    }
    return numbers;
}

// The erase order of an image beyond sector 0: sector 0 first, so that the chip has no
// valid vectors while the other sectors change, then sectors first to last, and sector 0
// again before it is written.
std::vector<long long> SectorZeroFirstAndLast(long long first, long long last) {
    std::vector<long long> order{0};
    for (long long n : Range(first, last)) {
        order.push_back(n);
    }
    order.push_back(0);
    return order;
}

uint32_t VectorSum(const std::vector<uint8_t>& bytes) {
    uint32_t sum = 0;
    for (size_t i = 0; i < 32; i += 4) {
        sum += uint32_t{bytes[i]} | uint32_t{bytes[i + 1]} << 8 | uint32_t{bytes[i + 2]} << 16 |
               uint32_t{bytes[i + 3]} << 24;
    }
    return sum;
}

// Flash holds the image, except the vector checksum word, which makes the vectors sum
// to zero.
void ExpectFlashHoldsImage(const std::vector<uint8_t>& flash, uint32_t size) {
    auto image = isptest::PatternBytes(0, size);
    ASSERT_GE(flash.size(), size);
    for (uint32_t i = 0; i < size; ++i) {
        if (i < 20 || i >= 24) {
            ASSERT_EQ(flash[i], image[i]) << "flash offset " << i;
        }
    }
    EXPECT_EQ(VectorSum(flash), 0u);
}

// Every write is checksummed after each 20 lines and once more at its end.
void ExpectChecksumRhythm(const SimRecord& record) {
    std::vector<long long> blockLines;
    int transfers = 0;
    for (const auto& event : record.All()) {
        if (event.type == "checksum") {
            EXPECT_EQ(event.Text("reply"), "OK");
            blockLines.push_back(event.Number("lines"));
        } else if (event.type == "data") {
            long long lines = event.Number("lines");
            EXPECT_EQ(lines * 45, event.Number("count"));
            std::vector<long long> expected(static_cast<size_t>(lines / 20), 20);
            if (lines % 20 != 0) {
                expected.push_back(lines % 20);
            }
            EXPECT_EQ(blockLines, expected) << "transfer " << transfers;
            blockLines.clear();
            ++transfers;
        }
    }
    EXPECT_GT(transfers, 0);
}

TEST(Download, MultiSectorImageEndToEnd) {
    // LPC2148: sectors 0-7 of 4 KiB, 8-21 of 32 KiB; the image ends inside sector 8.
    const uint32_t size = 32 * KiB + 5000;
    DownloadRun run;
    std::vector<int32_t> progress;
    std::atomic<bool> done{false};
    std::thread sampler([&] {
        while (!done) {
            progress.push_back(run.fx.progress.load());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    Outcome outcome = run.Run(ImageHex(size));
    done = true;
    sampler.join();
    ASSERT_EQ(outcome.code, 0u);
    EXPECT_EQ(run.fx.context.partIndex, LpcFindPart(0x0402FF25));

    EXPECT_EQ(run.Sectors("erased"), SectorZeroFirstAndLast(1, 8));
    ExpectFlashHoldsImage(run.Flash(), size);
    ExpectChecksumRhythm(run.Record());

    // Full blocks copy 4096 bytes (the part's limit); sector 8 holds 5000 bytes: a block
    // of 4096 and one of 904 (write 1080, copy 4096 as the sector's count is 4096 or more).
    std::vector<long long> copies;
    for (const auto& event : run.Record().OfType("copied")) {
        copies.push_back(event.Number("count"));
    }
    EXPECT_EQ(copies, std::vector<long long>(10, 4096));
    auto compares = run.Record().OfType("compared");
    ASSERT_EQ(compares.size(), 10u);
    EXPECT_EQ(compares.back().Number("first"), 64);  // flash bytes 0 to 63 are never compared
    EXPECT_EQ(compares.back().Number("second"), kIspRamBuffer + 64);
    EXPECT_EQ(compares.back().Number("count"), 4096 - 64);

    auto go = run.RecordAfterGo().OfType("go");
    ASSERT_EQ(go.size(), 1u);
    EXPECT_EQ(go[0].Number("address"), kStart);
    EXPECT_TRUE(run.Sim().WaitForMode(sim::Mode::Firmware, 2000));

    EXPECT_EQ(run.fx.progress.load(), 100);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

TEST(Download, ImageThatFitsInSectorZero) {
    DownloadRun run;
    DebugCapture debug(run.fx.context, 2);
    ASSERT_EQ(run.Run(ImageHex(100)).code, 0u);
    EXPECT_EQ(run.Sectors("erased"), std::vector<long long>{0});
    // A block of 100 bytes, copied as 512: the write takes the whole copy, the bytes past
    // the image as erased flash, in whole groups (540 bytes, twelve lines, one checksum).
    auto data = run.Record().OfType("data");
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].Number("count"), 540);
    auto copied = run.Record().OfType("copied");
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_EQ(copied[0].Number("count"), 512);
    auto compared = run.Record().OfType("compared");
    ASSERT_EQ(compared.size(), 1u);
    EXPECT_EQ(compared[0].Number("first"), 64);
    EXPECT_EQ(compared[0].Number("count"), 512 - 64);
    ExpectFlashHoldsImage(run.Flash(), 100);
    EXPECT_TRUE(
        debug.Has("Will start programming at Sector 1 if possible, and conclude with "
                  "Sector 0 to ensure that checksum is written last.\n"));
    EXPECT_EQ(run.fx.progress.load(), 100);
}

// The last copy of a sector can be larger than what is left of the image in it (a copy
// is 512, 1024 or 4096 bytes): the chip copies its whole RAM buffer, so what lies past the
// image must have been written as erased flash, or the flash there would take whatever
// an earlier block, or the chip at power-up, left in RAM. Images that end in the middle
// of a line, of a checksum block, on a group's end and just before a sector's end.
TEST(Download, FlashPastTheImageReadsErased) {
    for (uint32_t size : {100u, 8292u, 4096u + 1100u, 4096u + 1800u, 3 * 4096u - 4}) {
        SCOPED_TRACE("image of " + std::to_string(size) + " bytes");
        DownloadRun run;
        ASSERT_EQ(run.Run(ImageHex(size)).code, 0u);
        auto flash = run.Flash();
        ExpectFlashHoldsImage(flash, size);
        auto firstNotErased =
            std::find_if(flash.begin() + size, flash.end(), [](uint8_t b) { return b != 0xFF; });
        EXPECT_EQ(firstNotErased, flash.end())
            << "flash offset " << (firstNotErased - flash.begin()) << " is not erased";
    }
}

TEST(Download, ImageEndingExactlyAtASectorEnd) {
    DownloadRun run;
    ASSERT_EQ(run.Run(ImageHex(64 * KiB)).code, 0u);  // sectors 0 to 8 exactly
    EXPECT_EQ(run.Sectors("erased"), SectorZeroFirstAndLast(1, 8));
    auto flash = run.Flash();
    ExpectFlashHoldsImage(flash, 64 * KiB);
    EXPECT_TRUE(
        std::all_of(flash.begin() + 64 * KiB, flash.end(), [](uint8_t b) { return b == 0xFF; }));
}

TEST(Download, ImageTooLargeIsRefusedBeforeAnythingIsErased) {
    // LPC2103: 8 sectors of 4 KiB, 32 KiB in all.
    DownloadRun run(BlankUnit(0x0004FF11));
    DebugCapture debug(run.fx.context, 1);
    Outcome outcome = run.Run(ImageHex(36 * KiB));
    EXPECT_EQ(outcome.code, kIspTooLarge);
    EXPECT_EQ(outcome.kind, OutcomeKind::TooLarge);
    EXPECT_TRUE(run.Sectors("prepared").empty());
    EXPECT_TRUE(run.Sectors("erased").empty());
    EXPECT_TRUE(run.Record().OfType("copied").empty());
    // Nothing was erased: the Go hands the unit back to what its flash holds.
    EXPECT_EQ(run.RecordAfterGo().OfType("go").size(), 1u);
    EXPECT_TRUE(debug.Has("Program too large; running out of Flash sectors.\n"));
    EXPECT_EQ(OutcomeExplanation(outcome), "The image is larger than this unit's flash (32 KiB).");
}

TEST(Download, ImageWithNoBytesIsRefusedBeforeAnythingIsSent) {
    DownloadRun run;
    DebugCapture debug(run.fx.context, 1);
    run.fx.context.portPath = run.Sim().DevicePath();
    run.fx.context.baudRate = 38400;
    run.fx.context.imageSize = 0;
    ASSERT_EQ(IspOpenPort(run.fx.context), kIspOpenOk);
    Outcome outcome = IspDownload(run.fx.context);
    EXPECT_EQ(outcome.code, kIspLoadNoLength);
    EXPECT_EQ(outcome.kind, OutcomeKind::ImageUnreadable);
    IspClosePort(run.fx.context);
    EXPECT_TRUE(run.Record().Commands().empty());
    EXPECT_TRUE(debug.Has("No data to program\n"));
}

TEST(Download, PartWithoutFlashSectorsTakesNoImage) {
    DownloadRun run(BlankUnit(0x0301FF12));  // LPC2210
    EXPECT_EQ(run.Run(ImageHex(64)).code, kIspTooLarge);
    EXPECT_TRUE(run.Sectors("prepared").empty());
}

TEST(Download, ImageInRam) {
    // Image bytes 0 to 511 stand for the boot loader's own RAM; the rest is written to
    // the RAM buffer and started there, without prepare, erase, copy or compare.
    DownloadRun run;
    std::string hex =
        isptest::HexImage({{0x40000200, isptest::PatternBytes(0, 0x600)}}, 32, true, 0x40000200);
    ASSERT_EQ(run.Run(hex).code, 0u);
    EXPECT_EQ(run.fx.context.imageBase, 0x40000000u);
    SimRecord record = run.RecordAfterGo();
    EXPECT_TRUE(record.OfType("prepared").empty());
    EXPECT_TRUE(record.OfType("erased").empty());
    EXPECT_TRUE(record.OfType("copied").empty());
    auto data = record.OfType("data");
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].Number("ram"), kIspRamBuffer);
    EXPECT_EQ(data[0].Number("count"), 0x800 / 180 * 180 + 180);
    auto go = record.OfType("go");
    ASSERT_EQ(go.size(), 1u);
    EXPECT_EQ(go[0].Number("address"), 0x40000200);
}

// A fault of the unit and how the run ends on it: the outcome with its code and kind,
// the texts written, and the last command the unit took.
struct FaultCase {
    const char* name;
    sim::Faults faults;
    uint32_t outcome;
    OutcomeKind kind;
    std::vector<std::string> texts;  // written in this order
    // The last command before the run ended (a Go that hands the unit back aside); for
    // a refusal, the command refused.
    char lastCommand;
    int status = -1;  // a refusal's status
    std::optional<IspStep> step{};
    // Refused before anything was erased, once unlocked: the unit is handed back to its
    // firmware with a Go. Otherwise nothing is sent after the fault.
    bool handedBack = false;
};

sim::Faults Refuse(char command, int status) {
    sim::Faults faults;
    faults.refuse = {command, status, false};
    return faults;
}

sim::Faults CorruptEchoOfDataLine(long line) {
    sim::Faults faults;
    faults.corruptEchoOfDataLine = line;
    return faults;
}

sim::Faults ResendOnChecksumBlock(long block) {
    sim::Faults faults;
    faults.resendOnChecksumBlock = block;
    return faults;
}

class DownloadFault : public testing::TestWithParam<FaultCase> {};

TEST_P(DownloadFault, EndsWithItsOutcomeAndTexts) {
    const FaultCase& c = GetParam();
    sim::Options options = BlankUnit();
    options.faults = c.faults;
    DownloadRun run(options);
    DebugCapture debug(run.fx.context, 1);
    Outcome outcome = run.Run(ImageHex(6000));
    EXPECT_EQ(outcome.code, c.outcome);
    EXPECT_EQ(outcome.kind, c.kind);
    if (c.kind == OutcomeKind::Refused) {
        // The kind names the refused command and the status the boot loader gave.
        EXPECT_EQ(outcome.command, c.lastCommand);
        EXPECT_EQ(outcome.status, c.status);
    }
    if (c.step) {
        EXPECT_EQ(outcome.step, *c.step);
    }
    long at = debug.IndexOf(c.texts.front());
    ASSERT_GE(at, 0) << c.texts.front();
    for (size_t i = 1; i < c.texts.size(); ++i) {
        EXPECT_EQ(debug.IndexOf(c.texts[i], static_cast<size_t>(at)), at + static_cast<long>(i))
            << c.texts[i];
    }
    SimRecord record = c.handedBack ? run.RecordAfterGo() : run.Record();
    std::vector<std::string> commands = record.Commands();
    if (c.handedBack) {
        ASSERT_GE(commands.size(), 2u);
        EXPECT_EQ(commands.back(), "G 592 A");
        commands.pop_back();
        EXPECT_TRUE(debug.Has("Nothing erased; handing the unit back to its firmware\n"));
    } else {
        EXPECT_TRUE(record.OfType("go").empty());
    }
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back().substr(0, 1), std::string(1, c.lastCommand));
}

const std::string kInvalidSector1 =
    "INVALID_SECTOR: Sector number is invalid or end sector number is\n";
const std::string kInvalidSector2 = std::string(16, ' ') + "greater than start sector number.";

INSTANTIATE_TEST_SUITE_P(
    Faults, DownloadFault,
    testing::Values(
        FaultCase{"UnlockRefused",
                  Refuse('U', 16),
                  0x1110,
                  OutcomeKind::Refused,
                  {"Unlock-Command:\n", "INVALID_CODE: Unlock code is invalid."},
                  'U',
                  16},
        FaultCase{
            "PrepareRefused",
            Refuse('P', 7),
            0x1207,
            OutcomeKind::Refused,
            {"Wrong answer on Prepare-Command (1) (Sector 0)\n", kInvalidSector1, kInvalidSector2},
            'P',
            7,
            {},
            true},
        FaultCase{"EraseRefused",
                  Refuse('E', 7),
                  0x1307,
                  OutcomeKind::Refused,
                  {"Wrong answer on Erase-Command (Sector 0)\n", kInvalidSector1, kInvalidSector2},
                  'E',
                  7,
                  {},
                  true},
        FaultCase{"WriteRefused",
                  Refuse('W', 6),
                  0x1406,
                  OutcomeKind::Refused,
                  {"Wrong answer on Write-Command\n",
                   "COUNT_ERROR: Byte count is not multiple of 4 or is not a permitted value."},
                  'W',
                  6},
        FaultCase{"CopyRefused",
                  Refuse('C', 9),
                  0x1609,
                  OutcomeKind::Refused,
                  {"Wrong answer on Copy-Command\n", "SECTOR_NOT_PREPARED_FOR_WRITE_OPERATION:\n",
                   "Command to prepare sector for _write operation was not executed."},
                  'C',
                  9},
        FaultCase{"CompareRefused",
                  Refuse('M', 10),
                  0x160A,
                  OutcomeKind::Refused,
                  {"Wrong answer on Compare-Command\n",
                   "COMPARE_ERROR: Source and destination data not equal."},
                  'M',
                  10},
        FaultCase{"UnknownStatus",
                  Refuse('E', 20),
                  0x1314,
                  OutcomeKind::Refused,
                  {"Wrong answer on Erase-Command (Sector 0)\n", "unknown error 20"},
                  'E',
                  20,
                  {},
                  true},
        FaultCase{"CorruptedEchoOfADataLine",
                  CorruptEchoOfDataLine(30),
                  kIspCancelledOrBadEcho,
                  OutcomeKind::EchoMismatch,
                  {"Error on writing data (1)\n"},
                  'W'},
        FaultCase{"ResendAfterTwentyLines",
                  ResendOnChecksumBlock(1),
                  kIspBlockChecksumRefused,
                  OutcomeKind::ChecksumNotAcknowledged,
                  {"Error on writing block_CRC (1)\n"},
                  'W',
                  -1,
                  IspStep::BlockChecksum},
        // The first write is sector 1's 1904 bytes with the rest of their 4096-byte copy
        // as erased flash, 4140 bytes in 92 lines: blocks after lines 20, 40, 60 and 80,
        // and the fifth at its end.
        FaultCase{"ResendAtTheEndOfAWrite",
                  ResendOnChecksumBlock(5),
                  kIspWriteChecksumRefused,
                  OutcomeKind::ChecksumNotAcknowledged,
                  {"Error on writing block_CRC (2)\n"},
                  'W',
                  -1,
                  IspStep::WriteChecksum}),
    [](const auto& param) { return std::string(param.param.name); });

// The Go at the end answers with a status: one the chip refuses leaves the unit in its
// boot loader with the new firmware written, and that is a failure, not "programmed".
TEST(DownloadGo, AStartAddressTheChipRefusesIsAFailureWithItsStatus) {
    struct Case {
        uint32_t start;
        uint8_t status;
        const char* text;
    };
    for (Case c :
         {Case{0xFFFFFFFF, 13, "ADDR_ERROR: Address is not on word boundary."},
          Case{0x00F00000, 14, "ADDR_NOT_MAPPED: Address is not mapped in the memory map.\n"}}) {
        SCOPED_TRACE(c.start);
        DownloadRun run;
        DebugCapture debug(run.fx.context, 1);
        Outcome outcome = run.Run(ImageHex(6000, 0, c.start));
        EXPECT_EQ(outcome.kind, OutcomeKind::Refused);
        EXPECT_EQ(outcome.step, IspStep::Go);
        EXPECT_EQ(outcome.command, 'G');
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.code, kIspGoRefused + c.status);
        EXPECT_TRUE(debug.Has("Wrong answer on Go-Command\n"));
        EXPECT_TRUE(debug.Has(c.text));
        ExpectFlashHoldsImage(run.Flash(), 6000);
        EXPECT_TRUE(run.Record().OfType("go").empty()) << "the chip started nothing";
        EXPECT_NE(OutcomeExplanation(outcome).find("refused to start it"), std::string::npos);
    }
}

// A unit paced at baud behind a USB-serial bridge with its latency timer at 16 ms, as the
// common adapters ship: the line as it is when the data lines are streamed.
sim::Options PacedBridgedUnit(int baud = 38400) {
    sim::Options options = BlankUnit();
    options.baud = baud;
    options.lineBaud = baud;
    options.usbLatencyMs = 16;
    return options;
}

// Streamed or stop-and-wait, the chip sees the same download: sector 0 erased first and
// written last, every block acknowledged at its checksum, the flash equal to the image,
// and no character lost in its receive FIFO.
TEST(DownloadStreamed, TheChipSeesTheSameDownloadAsStopAndWait) {
    const uint32_t size = 6000;
    for (bool stream : {false, true}) {
        SCOPED_TRACE(stream ? "streamed" : "stop-and-wait");
        DownloadRun run(PacedBridgedUnit());
        run.fx.context.lineMode = stream ? IspLineMode::Streamed : IspLineMode::StopAndWait;
        ASSERT_EQ(run.Run(ImageHex(size)).code, 0u);
        SimRecord record = run.RecordAfterGo();
        EXPECT_EQ(run.Sectors("erased"), SectorZeroFirstAndLast(1, 1));
        ExpectFlashHoldsImage(run.Flash(), size);
        ExpectChecksumRhythm(record);
        EXPECT_TRUE(record.OfType("overrun").empty());
        EXPECT_EQ(record.OfType("go").size(), 1u);
        EXPECT_EQ(run.fx.progress.load(), 100);
    }
}

// Every fault of a streamed block ends the run before anything of that block is copied
// to flash: the first write of this image is sector 1's 92 lines (checksum blocks 1 to
// 3), so no copy may have happened at all.
TEST(DownloadStreamed, AFaultInAStreamedBlockEndsTheRunBeforeItsCopy) {
    struct Case {
        const char* name;
        void (*fault)(sim::Options&);
        uint32_t code;
        const char* text;
    };
    const Case cases[] = {
        {"a corrupted echo in the middle of the second block",
         [](sim::Options& o) { o.faults.corruptEchoOfDataLine = 30; }, kIspCancelledOrBadEcho,
         "Error on writing data (1)\n"},
        {"RESEND after twenty lines", [](sim::Options& o) { o.faults.resendOnChecksumBlock = 1; },
         kIspBlockChecksumRefused, "Error on writing block_CRC (1)\n"},
        {"RESEND at the end of the write",
         [](sim::Options& o) { o.faults.resendOnChecksumBlock = 5; }, kIspWriteChecksumRefused,
         "Error on writing block_CRC (2)\n"},
        // A chip slower at its line ends than its FIFO can cover at this rate: characters
        // of the next line are lost, and their echoes with them.
        {"an overrun of the chip's receive FIFO", [](sim::Options& o) { o.lineEndBusyUs = 10000; },
         kIspCancelledOrBadEcho, "Error on writing data (1)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Options options = PacedBridgedUnit();
        c.fault(options);
        DownloadRun run(options);
        run.fx.context.lineMode = IspLineMode::Streamed;
        DebugCapture debug(run.fx.context, 1);
        Outcome outcome = run.Run(ImageHex(6000));
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_TRUE(debug.Has(c.text));
        SimRecord record = run.Record();
        EXPECT_TRUE(record.OfType("copied").empty());
        EXPECT_TRUE(record.OfType("go").empty());
        EXPECT_EQ(record.OfType("overrun").empty(), options.lineEndBusyUs < 10000);
    }
}

// At 230400 baud a 1 ms line end brings 23 characters, more than the chip's FIFO holds:
// a stream would lose some. Asked to stream there, the run keeps to stop-and-wait.
TEST(DownloadStreamed, AboveTheRatesTheChipsFifoCoversTheLinesWaitForTheirEchoes) {
    DownloadRun run(PacedBridgedUnit(230400));
    run.baud = 230400;
    run.fx.context.lineMode = IspLineMode::Streamed;
    DebugCapture debug(run.fx.context, 2);
    ASSERT_EQ(run.Run(ImageHex(6000)).code, 0u);
    EXPECT_TRUE(run.Record().OfType("overrun").empty());
    ExpectFlashHoldsImage(run.Flash(), 6000);
    EXPECT_TRUE(debug.Has(
        "Data lines stop-and-wait: at 230400 baud the chip's receive FIFO cannot take a stream\n"));
}

// The link's latency is measured on the handshake's exchanges: what the simulated
// USB-serial bridge's latency timer holds an answer back beyond its wire time. Behind a
// 16 ms timer stop-and-wait is slow, and the run says so.
TEST(DownloadLineMode, TheLinksLatencyIsMeasuredBeforeTheData) {
    struct Case {
        int bridgeMs;
        double atLeastMs;
        double belowMs;
        bool note;
    };
    // Below 8 ms without a timer: the host's scheduling adds to each sample on a busy
    // machine, and the bound only has to tell these links from a 16 ms timer.
    for (const Case& c : {Case{0, 0, 8, false}, Case{1, 0, 8, false}, Case{16, 8, 20, true}}) {
        SCOPED_TRACE("bridge latency timer " + std::to_string(c.bridgeMs) + " ms");
        sim::Options options = PacedBridgedUnit();
        options.usbLatencyMs = c.bridgeMs;
        DownloadRun run(options);
        run.fx.context.lineMode = IspLineMode::Auto;
        DebugCapture debug(run.fx.context, 2);
        ASSERT_EQ(run.Run(ImageHex(2 * KiB)).code, 0u);
        const IspRunReport& report = run.fx.context.report;
        EXPECT_GE(report.linkLatencyMs, c.atLeastMs);
        EXPECT_LT(report.linkLatencyMs, c.belowMs);
        EXPECT_FALSE(report.streamed);  // no watchdog to outlast
        EXPECT_EQ(!report.lineModeNote.empty(), c.note) << report.lineModeNote;
        char line[64];
        std::snprintf(line, sizeof line, "Link latency about %.1f ms\n", report.linkLatencyMs);
        EXPECT_TRUE(debug.Has(line));
    }
}

// The forecast counts the exchanges from the plan (IspShapeOfTransfer); the chip's record
// of a whole run shows what the writer really sent: the same data lines, checksum groups
// and commands after the handshake, by the length of their answers.
TEST(DownloadLineMode, TheForecastsShapeIsWhatTheWriterSends) {
    struct Case {
        const char* name;
        uint32_t size;
        uint8_t wipe;
        uint8_t verify;
    };
    for (const Case& c : {Case{"in sector 0", 3000, 0, 1}, Case{"across sectors", 40 * KiB, 0, 1},
                          Case{"wiped, no compare", 40 * KiB + 7, 1, 0}}) {
        SCOPED_TRACE(c.name);
        DownloadRun run;
        run.fx.context.wipeDevice = c.wipe;
        run.fx.context.verify = c.verify;
        ASSERT_EQ(run.Run(ImageHex(c.size)).code, 0u);
        run.Sim().Stop();
        SimRecord record = run.Record();
        const sim::Event* summary = record.Summary();
        ASSERT_NE(summary, nullptr);
        const LpcPart& part = LpcPartTable[LpcFindPart(0x0402FF25)];
        IspTransferShape shape =
            IspShapeOfTransfer({part.sectorSizes, part.sectorCount, part.maxCopySize, false,
                                c.wipe != 0, c.verify != 0},
                               c.size);
        EXPECT_EQ(summary->Number("data_lines"), shape.dataLines);
        EXPECT_EQ(summary->Number("checksum_blocks"), shape.groups);
        std::map<uint32_t, uint32_t> sent;  // answer bytes: echo, CR LF, "0" CR LF
        for (const std::string& command : record.CommandsIn("isp")) {
            if (command.find_first_of("PEWCM") == 0) {
                ++sent[static_cast<uint32_t>(command.size() + 5)];
            }
        }
        std::map<uint32_t, uint32_t> counted;
        for (const auto& kind : shape.commands) {
            counted[kind.answerBytes] += kind.count;
        }
        EXPECT_EQ(sent, counted);
    }
}

TEST(DownloadFaults, CancelAtASectorStartSendsGo) {
    DownloadRun run;
    DebugCapture debug(run.fx.context, 1);
    std::atomic<bool> done{false};
    std::thread canceller([&] {
        while (!done && run.fx.progress.load() < 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        run.fx.cancel = true;
    });
    Outcome outcome = run.Run(ImageHex(32 * KiB));
    done = true;
    canceller.join();
    EXPECT_EQ(outcome.code, kIspCancelledOrBadEcho);
    EXPECT_EQ(outcome.kind, OutcomeKind::Cancelled);
    EXPECT_TRUE(debug.Has("Cancelling firmware update\n"));
    // The sector in progress is finished. Sector 0 was erased first and never written,
    // so the Go finds no valid vectors and the unit waits in its boot loader.
    auto erased = run.Sectors("erased");
    ASSERT_GE(erased.size(), 2u);
    EXPECT_EQ(erased.front(), 0);
    EXPECT_EQ(std::count(erased.begin(), erased.end(), 0), 1);
    EXPECT_EQ(run.RecordAfterGo().Commands().back(), "G 592 A");
    EXPECT_NE(VectorSum(run.Flash()), 0u);
}

// How long a run takes to end once something goes wrong, on the monotonic clock. The
// bounds asserted are generous; what matters is that they are bounds at all.
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// The unit loses power (its bus-powered USB adapter stays) after N bytes: in the
// handshake, in the middle of the first erase command, in the middle of a block. The run
// fails within the limit of the exchange it was in, and a second.
TEST(DownloadBounds, AUnitThatGoesSilentEndsTheRunWithinItsExchangesLimit) {
    struct Case {
        const char* name;
        long afterBytes;  // the unit's bytes received: "?", the confirmation (14), the
                          // oscillator (7), unlock (9), "K" and "J" (3 each), "P 0 0" (7)
        bool stream;
        milliseconds limit;
    };
    const Case cases[] = {
        {"in the oscillator line", 20, false, kIspConfirmBudget},
        {"in the first erase command", 46, false, kIspCommandBudget},
        {"in a block, stop-and-wait", 3000, false, kIspCommandBudget},
        {"in a block, streamed", 3000, true, kIspCommandBudget},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Options options = BlankUnit();
        options.faults.powerLossAfterBytesReceived = c.afterBytes;
        DownloadRun run(options);
        run.fx.context.lineMode = c.stream ? IspLineMode::Streamed : IspLineMode::StopAndWait;
        auto start = Clock::now();
        Outcome outcome = run.Run(ImageHex(8 * KiB));
        auto took = Clock::now() - start;
        EXPECT_FALSE(outcome.IsOk());
        EXPECT_FALSE(run.Record().OfType("fault").empty());
        EXPECT_LT(took, c.limit + milliseconds(2000));
    }
}

// A cancel in the middle of a block, with the unit answering or gone silent, in both
// modes. The write in progress is finished (the boot loader reads nothing but data until
// its byte count has come) but not copied, and the Go reaches the boot loader at its
// command prompt; a unit that no longer answers is not waited for.
TEST(DownloadBounds, ACancelInTheMiddleOfABlockEndsTheRunPromptlyWithTheGo) {
    struct Case {
        const char* name;
        bool stream;
        bool silent;
        milliseconds bound;  // from the cancel to the end of the run
    };
    const Case cases[] = {
        {"stop-and-wait", false, false, milliseconds(3000)},
        {"streamed", true, false, milliseconds(3000)},
        {"stop-and-wait, the unit silent", false, true, milliseconds(1500)},
        {"streamed, the unit silent", true, true, milliseconds(1500)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Options options = PacedBridgedUnit();
        if (c.silent) {
            options.faults.powerLossAfterBytesReceived = 3000;  // in sector 1's first block
        }
        DownloadRun run(options);
        run.fx.context.lineMode = c.stream ? IspLineMode::Streamed : IspLineMode::StopAndWait;
        DebugCapture debug(run.fx.context, 1);
        std::atomic<bool> done{false};
        Clock::time_point cancelled{};
        std::thread canceller([&] {
            if (c.silent) {
                run.Sim().WaitForEvent("fault", 20000);
                std::this_thread::sleep_for(milliseconds(200));
            } else {
                while (!done && run.fx.progress.load() < 15) {
                    std::this_thread::sleep_for(milliseconds(1));
                }
            }
            cancelled = Clock::now();
            run.fx.cancel = true;
        });
        Outcome outcome = run.Run(ImageHex(8 * KiB));
        auto ended = Clock::now();
        done = true;
        canceller.join();
        EXPECT_EQ(outcome.kind, OutcomeKind::Cancelled);
        EXPECT_LT(ended - cancelled, c.bound);
        if (c.silent) {
            continue;
        }
        EXPECT_TRUE(debug.Has("Cancelled in the middle of a write; finishing it before the Go\n"));
        // The last write was taken whole and not copied; then the Go was carried out.
        SimRecord record = run.RecordAfterGo();
        const auto& events = record.All();
        auto lastData = std::find_if(events.rbegin(), events.rend(),
                                     [](const sim::Event& e) { return e.type == "data"; });
        ASSERT_NE(lastData, events.rend());
        bool copiedAfter = std::any_of(events.rbegin(), lastData,
                                       [](const sim::Event& e) { return e.type == "copied"; });
        EXPECT_FALSE(copiedAfter);
        EXPECT_EQ(record.OfType("go").size(), 1u);
    }
}

// The ISP boot loader played by hand on a raw pseudo-terminal, for the cases the
// simulator does not show.
class SilentLine : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.IsValid());
        fx.context.portPath = pty.SlavePath();
        fx.context.baudRate = 38400;
        fx.context.startAddress = kStart;
        fx.context.imageSize = 64;
        ASSERT_EQ(IspOpenPort(fx.context), kIspOpenOk);
    }
    void TearDown() override { IspClosePort(fx.context); }

    testsupport::PtyPair pty;
    ContextFixture fx;
};

TEST_F(SilentLine, NoAnswerAfterSeventyProbes) {
    DebugCapture debug(fx.context, 1);
    Outcome outcome = IspDownload(fx.context);
    EXPECT_EQ(outcome.code, kIspNoSync);
    EXPECT_EQ(outcome.kind, OutcomeKind::NoSync);
    EXPECT_EQ(pty.Receive(100), std::string(70, '?'));
    EXPECT_TRUE(debug.Has(" no answer on '?'\n"));
}

TEST_F(SilentLine, CancelBeforeSynchronisationSendsOnlyGo) {
    fx.cancel = true;
    DebugCapture debug(fx.context, 1);
    Outcome outcome = IspDownload(fx.context);
    EXPECT_EQ(outcome.code, kIspCancelledOrBadEcho);
    EXPECT_EQ(outcome.kind, OutcomeKind::Cancelled);
    EXPECT_EQ(pty.Receive(100), "G 592 A\r\n");
    EXPECT_TRUE(debug.Has("Cancelling firmware update\n"));
}

}  // namespace
