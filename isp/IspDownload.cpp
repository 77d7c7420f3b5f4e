#include "isp/IspDownload.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "isp/IspHex.h"
#include "isp/IspLineIo.h"
#include "isp/IspPlan.h"
#include "isp/IspStatus.h"
#include "isp/IspTiming.h"
#include "isp/LpcParts.h"
#include "platform/Deadline.h"

namespace {

constexpr size_t kReplyBufferSize = 1024;
constexpr size_t kReceiveSize = kReplyBufferSize - 1;  // every receive gets the maximum

constexpr int kSyncAttempts = 70;
// Receive budgets in empty reads (the durations are in IspTiming.h).
constexpr uint32_t kProbeBudget = IspBudgetReads(kIspProbeBudget);
constexpr uint32_t kWatchdogBudget = IspBudgetReads(kIspWatchdogBudget);
constexpr uint32_t kConfirmBudget = IspBudgetReads(kIspConfirmBudget);
constexpr uint32_t kCommandBudget = IspBudgetReads(kIspCommandBudget);

// The transfer: uuencoded lines of 45 bytes in groups of four (IspPlan.h), a checksum
// exchange after every 20 lines and at the end of each write.
constexpr int kLinesPerChecksum = 20;

// The chip's boot loader keeps flash bytes 0 to 63 out of every compare (its vectors
// are remapped), and uses RAM below 0x40000200 itself; an image in RAM therefore
// starts 512 bytes into its buffer.
constexpr uint32_t kUncomparedBytes = 64;
constexpr uint32_t kRamImageSkip = 512;

// The words that the chip adds up to decide whether flash holds a valid program; the
// sixth (offset 20) is patched so that the eight add up to zero.
constexpr size_t kVectorWords = 8;
constexpr size_t kVectorChecksumOffset = 20;

// The unlock code that the NXP ISP protocol defines for its unlock command.
constexpr const char* kUnlockCommand = "U 23130\r\n";
// The instrument's resident boot loader: after this Go the ISP boot loader answers.
constexpr const char* kResidentGoCommand = "G 10356\r\n";

struct SectorPlan {
    uint32_t count = 0;
    uint32_t maxCopySize = 0;
    const uint32_t* sizes = nullptr;
};

class Download {
public:
    explicit Download(IspContext& context) : m_context(context) {}
    Outcome Run();

private:
    void PatchVectorChecksum();
    Outcome Synchronize();
    Outcome Probe();
    std::string_view StrippedProbeReply() const;
    void SettleAfterProbe();
    Outcome HandOverFromResident();
    Outcome ConfirmAndSetOscillator();
    Outcome Unlock();
    Outcome ReadBootCodeVersion();
    Outcome ReadPartId();
    void ChoosePlan();
    void ChooseLineMode();
    Outcome Wipe();
    Outcome InvalidateVectors();
    Outcome ProgramSectors();
    Outcome PrepareAndErase(uint32_t sector);
    Outcome SendSector(uint32_t sector, uint32_t sectorOffset, uint32_t sectorBytes);
    Outcome CopyAndCompare(uint32_t sector, uint32_t flashAddress, uint32_t writeSize,
                           uint32_t sectorBytes);
    Outcome SendBlock(uint32_t start, uint32_t writeSize);
    Outcome SendLine(uint32_t imageOffset);
    Outcome StreamLine(uint32_t imageOffset);
    Outcome EndStreamedBlock(IspStep step);
    std::string ChecksumText() const;
    bool ExchangeChecksum();
    Outcome ChecksumRefused(IspStep step);
    void UpdateProgress();
    Outcome Finish();
    Outcome Cancel();
    void SendGo();

    bool Command(const char* format, ...) __attribute__((format(printf, 2, 3)));
    Outcome Refused(IspStep step);
    void Receive(int linesWanted, uint32_t budget);
    bool ReplyIs(std::string_view expected) const {
        return std::string_view(m_reply, m_received) == expected;
    }
    bool ReplyStartsWith(std::string_view prefix) const {
        return std::string_view(m_reply, m_received).substr(0, prefix.size()) == prefix;
    }

    IspContext& m_context;
    char m_reply[kReplyBufferSize] = {};
    size_t m_received = 0;

    bool m_synchronized = false;
    int m_attempt = 0;
    int64_t m_startTime = 0;
    bool m_watchdogMode = false;
    int64_t m_watchdogSeconds = 0;

    uint32_t m_idCode = 0;
    bool m_ramImage = false;
    uint32_t m_ramSectorSize = 0;
    SectorPlan m_plan;

    uint32_t m_blockSum = 0;
    int m_lineCount = 0;
    int64_t m_bytesNotSent = 0;
    bool m_streaming = false;
    IspEchoCheck m_echo;  // the streamed checksum block in progress
};

Outcome Download::Run() {
    if (m_context.imageSize == 0) {
        // An empty image would erase sector 0 and report success.
        IspDebugPrint(m_context, 1, "No data to program\n");
        return Outcome::ImageFailed(kIspLoadNoLength);
    }
    // The download reads whole groups past the image's end; keep them readable and
    // erased even for an image that did not come through IspLoadImage.
    size_t readable = size_t{m_context.imageSize} + kIspImageReadSlack;
    if (m_context.image.size() < readable) {
        m_context.image.resize(readable, 0xFF);
    }
    m_bytesNotSent = m_context.imageSize;
    m_context.progress.store(0);
    if (!m_context.detectOnly) {
        PatchVectorChecksum();
    }
    using Step = Outcome (Download::*)();
    for (Step step : {&Download::Synchronize, &Download::ConfirmAndSetOscillator, &Download::Unlock,
                      &Download::ReadBootCodeVersion, &Download::ReadPartId}) {
        if (Outcome result = (this->*step)(); !result.IsOk()) {
            return result;
        }
    }
    if (m_context.detectOnly) {
        return Outcome::Success();
    }
    if (m_context.partIndex == 0) {
        // Record 0 has no sector layout: nothing may be prepared, erased or written.
        IspDebugPrint(m_context, 1,
                      "Part ID %lu (0x%08lX) is not in the part catalog; nothing is programmed\n",
                      static_cast<unsigned long>(m_idCode), static_cast<unsigned long>(m_idCode));
        return Outcome::UnknownPart();
    }
    ChoosePlan();
    ChooseLineMode();
    return ProgramSectors();
}

void Download::PatchVectorChecksum() {
    uint8_t* vectors = m_context.image.data();
    std::memset(vectors + kVectorChecksumOffset, 0, 4);
    uint32_t sum = 0;
    for (size_t word = 0; word < kVectorWords; ++word) {
        const uint8_t* p = vectors + 4 * word;
        sum += uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    }
    uint32_t checksum = 0u - sum;
    for (size_t i = 0; i < 4; ++i) {
        vectors[kVectorChecksumOffset + i] = static_cast<uint8_t>(checksum >> (8 * i));
    }
    IspDebugPrint(m_context, 3, "Position 0x14 patched: ivt_CRC = 0x%08lX\n",
                  static_cast<unsigned long>(checksum));
}

Outcome Download::Synchronize() {
    m_context.trace.level = 3;
    IspDebugPrint(m_context, 2, "Synchronizing (ESC to abort)");
    IspDebugPrint(m_context, 2, "Loop Start");
    for (m_attempt = 0; !m_synchronized && m_attempt < kSyncAttempts; ++m_attempt) {
        if (m_context.cancel.load()) {
            return Cancel();
        }
        IspDebugPrint(m_context, 2, "Loop Top");
        IspDebugPrint(m_context, 2, ".");
        if (Outcome result = Probe(); !result.IsOk()) {
            return result;
        }
    }
    IspDebugPrint(m_context, 2, "Loop Exit");
    if (!m_synchronized) {
        IspDebugPrint(m_context, 1, " no answer on '?'\n");
        return Outcome::NoSync();
    }
    IspDebugPrint(m_context, 2, " OK\n");
    return Outcome::Success();
}

Outcome Download::Probe() {
    IspSend(m_context, "?");
    std::memset(m_reply, 0, sizeof m_reply);
    Receive(1, kProbeBudget);
    std::string_view rest = StrippedProbeReply();
    if (rest != "Synchronized\r\n" && rest != "Bootloader\r\n") {
        SettleAfterProbe();
        rest = StrippedProbeReply();
    }
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "StrippedAnswer(Length=%ld): '",
                  static_cast<long>(rest.size()));
    IspDebugDump(m_context.trace, 3, rest.data(), rest.size(), prefix);
    if (rest == "Bootloader\r\n" && !m_context.ignoreBootloaderReply) {
        return HandOverFromResident();
    }
    m_startTime = IspTimeNow();
    if (rest == "Synchronized\r\n") {
        m_synchronized = true;
        IspDebugPrint(m_context, 2, "Synchronized");
    } else {
        IspResetToIsp(m_context);
    }
    return Outcome::Success();
}

// The boot loader may still echo earlier probes, and a line coming out of reset can
// carry NUL bytes: neither belongs to the answer.
std::string_view Download::StrippedProbeReply() const {
    size_t skip = 0;
    while (skip < m_received && (m_reply[skip] == '?' || m_reply[skip] == '\0')) {
        ++skip;
    }
    return std::string_view(m_reply + skip, m_received - skip);
}

// Waits until the line has been quiet for kIspProbeQuiet since the last byte came. What
// comes meanwhile is the rest of this probe's answer (no other probe is out), so it is
// added to the reply; a line that never falls quiet is given up after a limit.
void Download::SettleAfterProbe() {
    using Clock = platform::MonotonicClock;
    const platform::Deadline limit(kIspProbeSettleLimit);
    auto lastByte = m_received > 0 ? Clock::now() : Clock::now() - kIspProbeQuiet;
    while (m_received < kReceiveSize && Clock::now() - lastByte < kIspProbeQuiet &&
           !limit.Expired()) {
        size_t got = 0;
        IspRead(m_context, m_reply + m_received, kReceiveSize - m_received, got);
        if (got > 0) {
            m_received += got;
            lastByte = Clock::now();
        } else if (m_context.port.Gone()) {
            break;
        }
    }
    m_reply[m_received] = '\0';
}

// The instrument's resident boot loader answered: give it a watchdog time long enough
// for the whole download, then let it start the chip's ISP boot loader. Its watchdog
// restarts the instrument when the download is done.
Outcome Download::HandOverFromResident() {
    m_watchdogSeconds = IspWatchdogSeconds(m_context.imageSize, m_context.baudRate);
    int64_t count = IspWatchdogCount(m_context.oscillatorKHz, m_watchdogSeconds);
    IspDebugPrint(m_context, 2, "Entering ISP; re-synchronizing (watchdog = %ld seconds)\n",
                  static_cast<long>(m_watchdogSeconds));
    char command[32];
    std::snprintf(command, sizeof command, "T %lu\r\n",
                  static_cast<unsigned long>(static_cast<uint32_t>(count)));
    IspSend(m_context, command);
    Receive(1, kWatchdogBudget);
    if (!ReplyIs("OK\r\n")) {
        IspDebugPrint(m_context, 2, "No answer on 'watchdog timer set'\n");
        return Outcome::NoAnswer(IspStep::Watchdog);
    }
    IspSend(m_context, kResidentGoCommand);
    std::this_thread::sleep_for(kIspResidentHandoverWait);
    m_attempt = 0;  // with the loop's advance, 69 further attempts remain
    m_watchdogMode = true;
    return Outcome::Success();
}

Outcome Download::ConfirmAndSetOscillator() {
    IspSend(m_context, "Synchronized\r\n");
    Receive(2, kConfirmBudget);
    if (!ReplyIs("Synchronized\r\nOK\r\n") && !ReplyIs("Synchronized\rOK\r\n")) {
        IspDebugPrint(m_context, 1, "No answer on 'Synchronized'\n");
        return Outcome::NoAnswer(IspStep::SyncConfirm);
    }
    m_context.trace.level = 2;
    IspDebugPrint(m_context, 3, "Synchronized 1\n");
    IspDebugPrint(m_context, 3, "Setting oscillator\n");
    std::string command = m_context.oscillatorKHz + "\r\n";
    IspSend(m_context, command.c_str());
    Receive(2, kConfirmBudget);
    if (!ReplyIs(command + "OK\r\n")) {
        IspDebugPrint(m_context, 1, "No answer on Oscillator-Command\n");
        return Outcome::NoAnswer(IspStep::Oscillator);
    }
    return Outcome::Success();
}

Outcome Download::Unlock() {
    IspDebugPrint(m_context, 3, "Unlock\n");
    if (!Command("%s", kUnlockCommand)) {
        IspDebugPrint(m_context, 1, "Unlock-Command:\n");
        return Refused(IspStep::Unlock);
    }
    return Outcome::Success();
}

Outcome Download::ReadBootCodeVersion() {
    IspDebugPrint(m_context, 2, "Read bootcode version: ");
    IspSend(m_context, "K\r\n");
    Receive(4, kCommandBudget);
    if (!ReplyStartsWith("K\r\n")) {
        IspDebugPrint(m_context, 1, "no answer on Read Boot Code Version\n");
        return Outcome::NoAnswer(IspStep::BootCodeVersion);
    }
    if (ReplyStartsWith("K\r\n0\r\n")) {
        IspDebugPrint(m_context, 2, "%s", m_reply + 6);
    } else {
        IspDebugPrint(m_context, 2, "unknown\n");
    }
    return Outcome::Success();
}

Outcome Download::ReadPartId() {
    IspDebugPrint(m_context, 2, "Read part ID: ");
    IspSend(m_context, "J\r\n");
    Receive(3, kCommandBudget);
    if (!ReplyStartsWith("J\r\n")) {
        IspDebugPrint(m_context, 1, "no answer on Read Part Id\n");
        return Outcome::NoAnswer(IspStep::PartId);
    }
    char* number = ReplyStartsWith("J\r\n0\r\n") ? m_reply + 6 : m_reply;
    uint32_t idCode = 0;  // taken as an unsigned 32-bit value; longer numbers wrap
    char* end = number;
    for (; *end >= '0' && *end <= '9'; ++end) {
        idCode = idCode * 10 + static_cast<uint32_t>(*end - '0');
    }
    *end = '\0';
    m_context.partIndex = LpcFindPart(idCode);
    if (m_context.partIndex != 0) {
        const LpcPart& part = LpcPartTable[m_context.partIndex];
        IspDebugPrint(m_context, 2, "LPC%d, %d kiB ROM / %d kiB SRAM", part.partNumber,
                      part.flashKiB, part.ramKiB);
    } else {
        IspDebugPrint(m_context, 2, "unknown");
    }
    IspDebugPrint(m_context, 2, " (%s)\n", number);
    m_idCode = idCode;
    return Outcome::Success();
}

// An image in RAM goes to the chip's RAM above the boot loader's 512 bytes, as one
// "sector" that is also the largest block; the catalog itself stays unchanged.
void Download::ChoosePlan() {
    const LpcPart& part = LpcPartTable[m_context.partIndex];
    m_ramImage = m_context.imageBase >= kIspRamImageBase;
    if (m_ramImage) {
        m_ramSectorSize = static_cast<uint32_t>(part.ramKiB) * 1024 - kRamImageSkip;
        m_plan = {1, m_ramSectorSize, &m_ramSectorSize};
    } else {
        m_plan = {part.sectorCount, part.maxCopySize, part.sectorSizes};
    }
}

// Streaming saves the wait for each echo: the turnaround, and behind a USB-serial bridge
// its latency timer, once per line. The chip must still take every character
// (IspStreamKeepsWithinChipFifo).
void Download::ChooseLineMode() {
    m_streaming = m_context.streamData && IspStreamKeepsWithinChipFifo(m_context.baudRate);
    if (m_context.streamData && !m_streaming) {
        IspDebugPrint(m_context, 2,
                      "Data lines stop-and-wait: at %d baud the chip's receive FIFO cannot take "
                      "a stream\n",
                      m_context.baudRate);
    }
}

Outcome Download::Wipe() {
    IspDebugPrint(m_context, 2, "Wiping Device. ");
    long last = static_cast<long>(m_plan.count) - 1;
    if (!Command("P %ld %ld\r\n", 0L, last)) {
        IspDebugPrint(m_context, 1, "Wrong answer on Prepare-Command\n");
        return Refused(IspStep::Prepare);
    }
    if (!Command("E %ld %ld\r\n", 0L, last)) {
        IspDebugPrint(m_context, 1, "Wrong answer on Erase-Command\n");
        return Refused(IspStep::Erase);
    }
    IspDebugPrint(m_context, 2, "OK \n");
    return Outcome::Success();
}

// Sector 0 holds the vector checksum that makes the chip start the program. The chip
// runs any valid vectors it finds at power-up, whatever the other sectors hold, so a
// unit that still has its old vectors while sectors 1 upward are rewritten under them
// hangs when the download is interrupted, and never reaches its boot loader again. So
// sector 0 is erased before any other sector is touched, and written last: from the
// first erase on, an interrupted unit has no valid vectors and starts its ISP boot
// loader, where the next run finds it.
Outcome Download::ProgramSectors() {
    IspDebugPrint(m_context, 2,
                  "Will start programming at Sector 1 if possible, and conclude with Sector 0 "
                  "to ensure that checksum is written last.\n");
    std::vector<IspSectorStep> order =
        IspProgramOrder(m_plan.sizes, m_plan.count, m_context.imageSize);
    if (order.empty()) {
        // Refused before anything is erased: the unit stays as it was.
        IspDebugPrint(m_context, 1, "Program too large; running out of Flash sectors.\n");
        return Outcome::TooLarge();
    }
    if (m_context.wipeDevice) {
        if (Outcome result = Wipe(); !result.IsOk()) {
            return result;
        }
    } else if (order.front().sector != 0) {
        if (Outcome result = InvalidateVectors(); !result.IsOk()) {
            return result;
        }
    }
    for (const IspSectorStep& step : order) {
        if (m_context.cancel.load()) {
            return Cancel();
        }
        IspDebugPrint(m_context, 2, "Sector %ld: ", static_cast<long>(step.sector));
        if (Outcome result = PrepareAndErase(step.sector); !result.IsOk()) {
            return result;
        }
        if (Outcome result = SendSector(step.sector, step.offset, step.bytes); !result.IsOk()) {
            return result;
        }
        IspDebugPrint(m_context, 2, "\n");
    }
    return Finish();
}

Outcome Download::InvalidateVectors() {
    IspDebugPrint(m_context, 2, "Sector 0 first: ");
    if (Outcome result = PrepareAndErase(0); !result.IsOk()) {
        return result;
    }
    IspDebugPrint(m_context, 2, "\n");
    return Outcome::Success();
}

Outcome Download::PrepareAndErase(uint32_t sector) {
    if (m_ramImage) {
        return Outcome::Success();
    }
    long number = static_cast<long>(sector);
    if (!Command("P %ld %ld\r\n", number, number)) {
        IspDebugPrint(m_context, 1, "Wrong answer on Prepare-Command (1) (Sector %ld)\n", number);
        return Refused(IspStep::Prepare);
    }
    IspDebugPrint(m_context, 2, ".");
    if (!m_context.wipeDevice) {
        if (!Command("E %ld %ld\r\n", number, number)) {
            IspDebugPrint(m_context, 1, "Wrong answer on Erase-Command (Sector %ld)\n", number);
            return Refused(IspStep::Erase);
        }
        IspDebugPrint(m_context, 2, ".");
    }
    return Outcome::Success();
}

Outcome Download::SendSector(uint32_t sector, uint32_t sectorOffset, uint32_t sectorBytes) {
    uint32_t block = 0;
    for (uint32_t position = 0; position < sectorBytes; position += block) {
        if (position > 0) {
            IspDebugPrint(m_context, 2, "|");
        }
        block = std::min(sectorBytes - position, m_plan.maxCopySize);
        uint32_t writeSize = IspWriteSize(block);
        if (!Command("W %ld %ld\r\n", static_cast<long>(kIspRamBuffer),
                     static_cast<long>(writeSize))) {
            IspDebugPrint(m_context, 1, "Wrong answer on Write-Command\n");
            return Refused(IspStep::Write);
        }
        IspDebugPrint(m_context, 2, ".");
        if (Outcome result = SendBlock(sectorOffset + position, writeSize); !result.IsOk()) {
            return result;
        }
        if (m_ramImage) {
            continue;  // RAM is the destination: no prepare, copy or compare
        }
        Outcome result = CopyAndCompare(sector, sectorOffset + position, writeSize, sectorBytes);
        if (!result.IsOk()) {
            return result;
        }
    }
    return Outcome::Success();
}

Outcome Download::CopyAndCompare(uint32_t sector, uint32_t flashAddress, uint32_t writeSize,
                                 uint32_t sectorBytes) {
    long number = static_cast<long>(sector);
    if (!Command("P %ld %ld\r\n", number, number)) {
        IspDebugPrint(m_context, 1, "Wrong answer on Prepare-Command (2) (Sector %ld)\n", number);
        return Refused(IspStep::CopyPrepare);
    }
    uint32_t copySize = IspCopySize(writeSize, sectorBytes, m_plan.maxCopySize);
    if (!Command("C %ld %ld %ld\r\n", static_cast<long>(flashAddress),
                 static_cast<long>(kIspRamBuffer), static_cast<long>(copySize))) {
        IspDebugPrint(m_context, 1, "Wrong answer on Copy-Command\n");
        return Refused(IspStep::Copy);
    }
    if (!m_context.verify) {
        return Outcome::Success();
    }
    uint32_t skip = flashAddress < kUncomparedBytes ? kUncomparedBytes - flashAddress : 0;
    if (!Command("M %ld %ld %ld\r\n", static_cast<long>(flashAddress + skip),
                 static_cast<long>(kIspRamBuffer + skip), static_cast<long>(copySize - skip))) {
        IspDebugPrint(m_context, 1, "Wrong answer on Compare-Command\n");
        return Refused(IspStep::Compare);
    }
    return Outcome::Success();
}

Outcome Download::SendBlock(uint32_t start, uint32_t writeSize) {
    m_blockSum = 0;
    m_lineCount = 0;
    uint32_t sourceShift = m_ramImage ? kRamImageSkip : 0;
    for (uint32_t group = start; group < start + writeSize && group < m_context.imageSize;
         group += kIspGroupBytes) {
        for (uint32_t line = 0; line < 4; ++line) {
            uint32_t offset = group + kIspLineBytes * line + sourceShift;
            Outcome result = m_streaming ? StreamLine(offset) : SendLine(offset);
            if (!result.IsOk()) {
                return result;
            }
        }
    }
    if (m_lineCount == 0) {
        return Outcome::Success();
    }
    if (m_streaming) {
        return EndStreamedBlock(IspStep::WriteChecksum);
    }
    return ExchangeChecksum() ? Outcome::Success() : ChecksumRefused(IspStep::WriteChecksum);
}

// One uuencoded line: "M" (45 bytes), 60 characters, CR LF; echoed back exactly.
Outcome Download::SendLine(uint32_t imageOffset) {
    UpdateProgress();
    IspDebugPrint(m_context, 2, ".");
    std::string text = IspUuencodeLine(m_context.image.data() + imageOffset, m_blockSum);
    IspSend(m_context, text.c_str());
    Receive(1, kCommandBudget);
    if (!ReplyIs(text)) {
        IspDebugPrint(m_context, 1, "Error on writing data (1)\n");
        return Outcome::EchoMismatch();
    }
    ++m_lineCount;
    IspDebugPrint(m_context, 3, "Line = %d\n", m_lineCount);
    if (m_lineCount == kLinesPerChecksum) {
        if (!ExchangeChecksum()) {
            return ChecksumRefused(IspStep::BlockChecksum);
        }
        m_lineCount = 0;
        m_blockSum = 0;
    }
    return Outcome::Success();
}

// A streamed line goes out at once; its echo is compared as it comes, in order, with
// what was sent. The chip's line-end work is covered by its receive FIFO at this rate
// (ChooseLineMode), so no pause follows the line. The block's checksum follows its last
// line at once, and the block's whole answer is awaited then: echoes, the checksum's
// echo and "OK". Only then can the next write or the copy go out, so nothing reaches
// flash from a block whose every echo has not been seen.
Outcome Download::StreamLine(uint32_t imageOffset) {
    UpdateProgress();
    IspDebugPrint(m_context, 2, ".");
    std::string text = IspUuencodeLine(m_context.image.data() + imageOffset, m_blockSum);
    IspStreamWrite(m_context, text, text, m_echo);
    if (m_echo.differs) {
        IspDebugPrint(m_context, 1, "Error on writing data (1)\n");
        return Outcome::EchoMismatch();
    }
    ++m_lineCount;
    IspDebugPrint(m_context, 3, "Line = %d\n", m_lineCount);
    if (m_lineCount == kLinesPerChecksum) {
        return EndStreamedBlock(IspStep::BlockChecksum);
    }
    return Outcome::Success();
}

// A wrong or missing byte among the data lines' echoes is a bad echo; once they are all
// right, anything else than the checksum's echo and "OK" is a refused checksum.
Outcome Download::EndStreamedBlock(IspStep step) {
    static constexpr std::string_view kAcknowledged = "OK\r\n";
    size_t echoBytes = m_echo.expected.size();
    std::string text = ChecksumText();
    IspStreamWrite(m_context, text, text + std::string(kAcknowledged), m_echo);
    IspStreamFinish(m_context, m_echo, kCommandBudget);
    if (m_echo.matched < echoBytes) {
        IspDebugPrint(m_context, 1, "Error on writing data (1)\n");
        return Outcome::EchoMismatch();
    }
    if (!m_echo.Complete()) {
        return ChecksumRefused(step);
    }
    m_echo = {};
    m_lineCount = 0;
    m_blockSum = 0;
    return Outcome::Success();
}

std::string Download::ChecksumText() const {
    char text[24];
    std::snprintf(text, sizeof text, "%ld\r\n", static_cast<long>(m_blockSum));
    return text;
}

bool Download::ExchangeChecksum() {
    std::string text = ChecksumText();
    IspSend(m_context, text.c_str());
    Receive(2, kCommandBudget);
    return ReplyIs(text + "OK\r\n");
}

// After 20 lines (1) or at the end of a write (2).
Outcome Download::ChecksumRefused(IspStep step) {
    IspDebugPrint(m_context, 1, "Error on writing block_CRC (%d)\n",
                  step == IspStep::BlockChecksum ? 1 : 2);
    return Outcome::ChecksumNotAcknowledged(step);
}

// The rounded-up writes send more lines than the image fills: capped at 100.
void Download::UpdateProgress() {
    m_bytesNotSent -= kIspLineBytes;
    double size = m_context.imageSize;
    double percent = std::floor(100.0 * (size - static_cast<double>(m_bytesNotSent)) / size);
    m_context.progress.store(static_cast<int32_t>(std::min(100.0, percent)));
}

Outcome Download::Finish() {
    int64_t elapsed = IspTimeNow() - m_startTime;
    if (m_context.verify) {
        IspDebugPrint(m_context, 2, "Download Finished and Verified correct... taking %d seconds\n",
                      static_cast<int>(elapsed));
    } else {
        IspDebugPrint(m_context, 2, "Download Finished... taking %d seconds\n",
                      static_cast<int>(elapsed));
    }
    if (m_watchdogMode) {
        // The resident boot loader's watchdog restarts the instrument.
        IspDebugPrint(m_context, 2, "Wait for restart, in %d seconds from now\n",
                      static_cast<int>(m_watchdogSeconds - elapsed));
        return Outcome::Success();
    }
    IspDebugPrint(m_context, 2, "Now launching the brand new code\n");
    SendGo();
    return Outcome::Success();
}

// A cancel lets the target leave the boot loader and run what its flash now holds.
Outcome Download::Cancel() {
    SendGo();
    IspDebugPrint(m_context, 1, "Cancelling firmware update\n");
    return Outcome::Cancelled();
}

void Download::SendGo() {
    char command[32];
    std::snprintf(command, sizeof command, "G %ld A\r\n",
                  static_cast<long>(m_context.startAddress));
    IspSend(m_context, command);
}

bool Download::Command(const char* format, ...) {
    char command[64];
    va_list args;
    va_start(args, format);
    std::vsnprintf(command, sizeof command, format, args);
    va_end(args);
    return IspCommand(m_context, command, m_reply, sizeof m_reply);
}

// The status is read from the reply once for its text and once for the code.
Outcome Download::Refused(IspStep step) {
    IspStatusMessage(m_context.trace, IspParseStatus(m_context.trace, m_reply));
    return Outcome::Refused(step, IspParseStatus(m_context.trace, m_reply));
}

void Download::Receive(int linesWanted, uint32_t budget) {
    IspReceive(m_context, m_reply, kReceiveSize, m_received, linesWanted, budget);
}

}  // namespace

Outcome IspDownload(IspContext& context) {
    return Download(context).Run();
}
