#include "isp/IspDownload.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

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

// The flash that a plan's sectors hold, in KiB.
uint32_t PlanKiB(const SectorPlan& plan) {
    uint64_t bytes = 0;
    for (uint32_t sector = 0; sector < plan.count; ++sector) {
        bytes += plan.sizes[sector];
    }
    return static_cast<uint32_t>(bytes / 1024);
}

class Download {
public:
    explicit Download(IspContext& context) : m_context(context) {}
    Outcome Run();

private:
    Outcome Session();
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
    Outcome CopyAndCompare(uint32_t sector, uint32_t flashAddress, uint32_t copySize);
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
    Outcome Fail(Outcome failure);
    void SendGo();
    bool AnswersAtCommandPrompt();
    void BeginFinishingForCancel();
    bool FinishingUnitSilent() const;
    void AwaitStream();
    bool CutByCancel(const std::string& expected) const;
    bool CompleteCutReply(const std::string& expected, int linesWanted);
    void LineBytes(uint32_t imageOffset, uint8_t (&bytes)[kIspLineBytes]) const;
    bool WriteToRam(uint32_t byteCount);
    bool Erase(long first, long last);
    void NoteLinkLatency(platform::MonotonicClock::time_point sentAt, size_t answerBytes);
    double LinkLatencyMs() const;

    bool Command(const char* format, ...) __attribute__((format(printf, 2, 3)));
    Outcome Refused(IspStep step);
    void Receive(int linesWanted, std::chrono::milliseconds limit);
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

    bool m_promptTried = false;   // a boot loader at its command prompt was looked for
    bool m_atPrompt = false;      // it was there: no synchronisation needed
    bool m_unlocked = false;      // the chip takes commands, a Go among them
    bool m_flashChanged = false;  // an erase may have been carried out
    bool m_finishing = false;     // a cancelled write to RAM is being brought to its end
    // How long each handshake exchange's answer came after its wire time allowed, in ms.
    std::vector<double> m_latencySamples;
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
    Outcome outcome = Session();
    return outcome.IsOk() ? outcome : Fail(outcome);
}

Outcome Download::Session() {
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
    Receive(1, kIspProbeBudget);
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
    bool echoed = std::string_view(m_reply, m_received).find('?') != std::string_view::npos;
    if (rest.empty() && echoed && !m_promptTried) {
        m_promptTried = true;
        if (AnswersAtCommandPrompt()) {
            m_synchronized = m_atPrompt = true;
            IspDebugPrint(m_context, 2, "Boot loader already at its command prompt");
            return Outcome::Success();
        }
    }
    if (rest == "Synchronized\r\n") {
        m_synchronized = true;
        IspDebugPrint(m_context, 2, "Synchronized");
    } else {
        IspResetToIsp(m_context);
    }
    return Outcome::Success();
}

// A boot loader that a failed run left at its command prompt no longer measures the baud
// rate: it echoes the probe like any character, and answers nothing until a line ends.
// Given one, it takes the probes for an unknown command and then answers the part
// identification in its own format: the run goes on from there, with the baud rate it
// measured before, without a power cycle. A chip still waiting for its first "?" never
// echoes one, so only an echo leads here.
bool Download::AnswersAtCommandPrompt() {
    // Lines: the end of the probes' line and its status, the command's echo, its status
    // and the identification.
    constexpr int kPromptCheckLines = 5;
    IspSend(m_context, "\r\nJ\r\n");
    Receive(kPromptCheckLines, kIspConfirmBudget);
    std::string_view reply(m_reply, m_received);
    size_t answer = reply.find("J\r\n0\r\n");
    if (answer == std::string_view::npos) {
        return false;
    }
    std::string_view number = reply.substr(answer + 6);
    size_t digits = number.find_first_not_of("0123456789");
    return digits != 0 && digits != std::string_view::npos && number.substr(digits) == "\r\n";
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
    const platform::Deadline limit(kIspProbeSettleLimit);
    auto lastByte = m_received > 0 ? platform::MonotonicClock::now()
                                   : platform::MonotonicClock::now() - kIspProbeQuiet;
    while (m_received < kReceiveSize && !m_context.port.Gone()) {
        auto quietAt = std::min(lastByte + kIspProbeQuiet, limit.End());
        const platform::Deadline until = platform::Deadline::At(quietAt);
        if (until.Expired()) {
            break;
        }
        size_t got = 0;
        IspRead(m_context, m_reply + m_received, kReceiveSize - m_received, got, until);
        if (got > 0) {
            m_received += got;
            lastByte = platform::MonotonicClock::now();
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
    Receive(1, kIspWatchdogBudget);
    if (!ReplyIs("OK\r\n")) {
        IspDebugPrint(m_context, 2, "No answer on 'watchdog timer set'\n");
        return Outcome::NoAnswer(IspStep::Watchdog);
    }
    IspSend(m_context, kResidentGoCommand);
    IspPause(m_context, kIspResidentHandoverWait);
    m_attempt = 0;  // with the loop's advance, 69 further attempts remain
    m_watchdogMode = true;
    return Outcome::Success();
}

Outcome Download::ConfirmAndSetOscillator() {
    if (m_atPrompt) {
        m_context.trace.level = 2;  // as after a confirmation
        return Outcome::Success();
    }
    IspSend(m_context, "Synchronized\r\n");
    Receive(2, kIspConfirmBudget);
    if (!ReplyIs("Synchronized\r\nOK\r\n") && !ReplyIs("Synchronized\rOK\r\n")) {
        IspDebugPrint(m_context, 1, "No answer on 'Synchronized'\n");
        return Outcome::NoAnswer(IspStep::SyncConfirm);
    }
    m_context.trace.level = 2;
    IspDebugPrint(m_context, 3, "Synchronized 1\n");
    IspDebugPrint(m_context, 3, "Setting oscillator\n");
    std::string command = m_context.oscillatorKHz + "\r\n";
    IspSend(m_context, command.c_str());
    Receive(2, kIspConfirmBudget);
    if (!ReplyIs(command + "OK\r\n")) {
        IspDebugPrint(m_context, 1, "No answer on Oscillator-Command\n");
        return Outcome::NoAnswer(IspStep::Oscillator);
    }
    return Outcome::Success();
}

Outcome Download::Unlock() {
    IspDebugPrint(m_context, 3, "Unlock\n");
    auto sentAt = platform::MonotonicClock::now();
    if (!Command("%s", kUnlockCommand)) {
        IspDebugPrint(m_context, 1, "Unlock-Command:\n");
        return Refused(IspStep::Unlock);
    }
    m_unlocked = true;
    NoteLinkLatency(sentAt, std::strlen(m_reply));
    return Outcome::Success();
}

Outcome Download::ReadBootCodeVersion() {
    IspDebugPrint(m_context, 2, "Read bootcode version: ");
    auto sentAt = platform::MonotonicClock::now();
    IspSend(m_context, "K\r\n");
    Receive(4, kIspCommandBudget);
    if (!ReplyStartsWith("K\r\n")) {
        IspDebugPrint(m_context, 1, "no answer on Read Boot Code Version\n");
        return Outcome::NoAnswer(IspStep::BootCodeVersion);
    }
    NoteLinkLatency(sentAt, m_received);
    if (ReplyStartsWith("K\r\n0\r\n")) {
        IspDebugPrint(m_context, 2, "%s", m_reply + 6);
    } else {
        IspDebugPrint(m_context, 2, "unknown\n");
    }
    return Outcome::Success();
}

Outcome Download::ReadPartId() {
    IspDebugPrint(m_context, 2, "Read part ID: ");
    auto sentAt = platform::MonotonicClock::now();
    IspSend(m_context, "J\r\n");
    Receive(3, kIspCommandBudget);
    if (!ReplyStartsWith("J\r\n")) {
        IspDebugPrint(m_context, 1, "no answer on Read Part Id\n");
        return Outcome::NoAnswer(IspStep::PartId);
    }
    NoteLinkLatency(sentAt, m_received);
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
// (IspStreamKeepsWithinChipFifo). Asked to choose, the run streams where stop-and-wait
// would outlast the resident boot loader's watchdog on the link it measured, and tells
// the user where the link makes stop-and-wait slow.
void Download::ChooseLineMode() {
    const double latencyMs = LinkLatencyMs();
    const int64_t watchdog = m_watchdogMode ? m_watchdogSeconds : 0;
    IspLineModeChoice choice =
        IspChooseLineMode(m_context.lineMode, m_context.imageSize, m_context.baudRate,
                          std::max(latencyMs, 0.0), watchdog);
    m_streaming = choice.stream;
    IspRunReport& report = m_context.report;
    report.linkLatencyMs = latencyMs;
    report.streamed = m_streaming;
    if (latencyMs >= 0) {
        IspDebugPrint(m_context, 2, "Link latency about %.1f ms\n", latencyMs);
    }
    if (choice.reason == IspLineModeReason::ChipFifoTooSmall) {
        IspDebugPrint(m_context, 2,
                      "Data lines stop-and-wait: at %d baud the chip's receive FIFO cannot take "
                      "a stream\n",
                      m_context.baudRate);
        return;
    }
    report.lineModeNote = IspLineModeNote(choice, std::max(latencyMs, 0.0), watchdog);
    if (choice.reason == IspLineModeReason::SlowLink) {
        report.lineModeNote += " " + platform::LatencyTimerAdvice(report.lowLatencyTaken);
    }
    if (!report.lineModeNote.empty()) {
        IspDebugPrint(m_context, 1, "%s\n", report.lineModeNote.c_str());
        if (m_context.noteSink) {
            m_context.noteSink(report.lineModeNote);
        }
    }
}

// One handshake exchange's answer came at sentAt plus its time on the wire (the command
// out, the answer after the echo back: answerBytes with the echo) plus what the link held
// it back.
void Download::NoteLinkLatency(platform::MonotonicClock::time_point sentAt, size_t answerBytes) {
    auto took = platform::MonotonicClock::now() - sentAt - IspLineTime(m_context, answerBytes);
    m_latencySamples.push_back(std::chrono::duration<double, std::milli>(took).count());
}

// The least of the samples: what the link holds back is the same for each of these
// short answers, and the host's scheduling can only add to it, so an exchange that a
// busy host took late does not make the link look slow. Negative when nothing was
// measured.
double Download::LinkLatencyMs() const {
    if (m_latencySamples.empty()) {
        return -1;
    }
    return std::max(*std::min_element(m_latencySamples.begin(), m_latencySamples.end()), 0.0);
}

Outcome Download::Wipe() {
    IspDebugPrint(m_context, 2, "Wiping Device. ");
    long last = static_cast<long>(m_plan.count) - 1;
    if (!Command("P %ld %ld\r\n", 0L, last)) {
        IspDebugPrint(m_context, 1, "Wrong answer on Prepare-Command\n");
        return Refused(IspStep::Prepare);
    }
    if (!Erase(0L, last)) {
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
        return Outcome::TooLarge(m_ramImage ? 0 : PlanKiB(m_plan));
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
        if (!Erase(number, number)) {
            IspDebugPrint(m_context, 1, "Wrong answer on Erase-Command (Sector %ld)\n", number);
            return Refused(IspStep::Erase);
        }
        IspDebugPrint(m_context, 2, ".");
    }
    return Outcome::Success();
}

// Whether flash has changed is what decides, after a failure, whether the unit can be
// handed back to its firmware. An erase that the chip refused with a status changed
// nothing; one whose answer did not come may have been carried out.
bool Download::Erase(long first, long last) {
    bool erased = Command("E %ld %ld\r\n", first, last);
    IspTrace unheard;  // the caller writes the status's texts
    if (erased || IspParseStatus(unheard, m_reply) == kIspNoStatus) {
        m_flashChanged = true;
    }
    return erased;
}

Outcome Download::SendSector(uint32_t sector, uint32_t sectorOffset, uint32_t sectorBytes) {
    uint32_t block = 0;
    for (uint32_t position = 0; position < sectorBytes; position += block) {
        if (m_context.cancel.load()) {
            return Cancel();
        }
        if (position > 0) {
            IspDebugPrint(m_context, 2, "|");
        }
        block = std::min(sectorBytes - position, m_plan.maxCopySize);
        uint32_t writeSize = IspWriteSize(block);
        // A copy larger than the block (the last of a sector) takes RAM beyond what the
        // block fills. That RAM is written too, as erased flash (0xFF): flash past the
        // image's end then reads erased and the compare checks it, instead of both taking
        // whatever an earlier block left in the chip's RAM.
        uint32_t copySize =
            m_ramImage ? 0 : IspCopySize(writeSize, sectorBytes, m_plan.maxCopySize);
        uint32_t sent = std::max(writeSize, IspWriteSize(copySize));
        if (!WriteToRam(sent)) {
            IspDebugPrint(m_context, 1, "Wrong answer on Write-Command\n");
            return Refused(IspStep::Write);
        }
        IspDebugPrint(m_context, 2, ".");
        if (Outcome result = SendBlock(sectorOffset + position, sent); !result.IsOk()) {
            return result;
        }
        if (m_ramImage) {
            continue;  // RAM is the destination: no prepare, copy or compare
        }
        Outcome result = CopyAndCompare(sector, sectorOffset + position, copySize);
        if (!result.IsOk()) {
            return result;
        }
    }
    return Outcome::Success();
}

// Once the chip has taken a write command it reads nothing but the write's data until
// its byte count has come, so a cancel must not cut the wait for that answer: a Go sent
// then could land in the data. The answer comes as soon as the line is in.
bool Download::WriteToRam(uint32_t byteCount) {
    m_context.cancelEndsWaits = false;
    bool accepted =
        Command("W %ld %ld\r\n", static_cast<long>(kIspRamBuffer), static_cast<long>(byteCount));
    m_context.cancelEndsWaits = !m_finishing;
    return accepted;
}

Outcome Download::CopyAndCompare(uint32_t sector, uint32_t flashAddress, uint32_t copySize) {
    long number = static_cast<long>(sector);
    if (!Command("P %ld %ld\r\n", number, number)) {
        IspDebugPrint(m_context, 1, "Wrong answer on Prepare-Command (2) (Sector %ld)\n", number);
        return Refused(IspStep::CopyPrepare);
    }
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

// Sends byteCount bytes from the image offset start, in whole groups of four lines,
// with a checksum after every 20 lines and at the end. A cancel seen on the way does not
// stop the write in its middle (BeginFinishingForCancel): the block is finished, nothing
// of it is copied, and the run ends with the Go.
Outcome Download::SendBlock(uint32_t start, uint32_t byteCount) {
    m_blockSum = 0;
    m_lineCount = 0;
    uint32_t sourceShift = m_ramImage ? kRamImageSkip : 0;
    Outcome result = Outcome::Success();
    for (uint32_t group = start; group < start + byteCount && result.IsOk();
         group += kIspGroupBytes) {
        for (uint32_t line = 0; line < 4 && result.IsOk(); ++line) {
            if (!m_finishing && m_context.cancel.load()) {
                BeginFinishingForCancel();
            }
            uint32_t offset = group + kIspLineBytes * line + sourceShift;
            result = m_streaming ? StreamLine(offset) : SendLine(offset);
        }
    }
    if (result.IsOk() && m_lineCount > 0) {
        if (m_streaming) {
            result = EndStreamedBlock(IspStep::WriteChecksum);
        } else if (!ExchangeChecksum()) {
            result = ChecksumRefused(IspStep::WriteChecksum);
        }
    }
    return m_finishing ? Cancel() : result;
}

// The 45 bytes of the line at an image offset; past the image's end, erased flash.
void Download::LineBytes(uint32_t imageOffset, uint8_t (&bytes)[kIspLineBytes]) const {
    size_t end = m_ramImage ? m_context.image.size() : m_context.imageSize;
    for (uint32_t i = 0; i < kIspLineBytes; ++i) {
        size_t at = size_t{imageOffset} + i;
        bytes[i] = at < end ? m_context.image[at] : 0xFF;
    }
}

// One uuencoded line: "M" (45 bytes), 60 characters, CR LF; echoed back exactly.
Outcome Download::SendLine(uint32_t imageOffset) {
    UpdateProgress();
    IspDebugPrint(m_context, 2, ".");
    uint8_t bytes[kIspLineBytes];
    LineBytes(imageOffset, bytes);
    std::string text = IspUuencodeLine(bytes, m_blockSum);
    IspSend(m_context, text.c_str());
    Receive(1, kIspCommandBudget);
    if (!ReplyIs(text) && !(CutByCancel(text) && CompleteCutReply(text, 1))) {
        IspDebugPrint(m_context, 1, "Error on writing data (1)\n");
        return Outcome::EchoMismatch();
    }
    ++m_lineCount;
    IspDebugPrint(m_context, 3, "Line = %d\n", m_lineCount);
    if (m_lineCount == kLinesPerChecksum) {
        if (m_streaming) {
            return EndStreamedBlock(IspStep::BlockChecksum);
        }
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
    if (m_finishing && FinishingUnitSilent()) {
        IspDebugPrint(m_context, 1, "Error on writing data (1)\n");
        return Outcome::EchoMismatch();
    }
    UpdateProgress();
    IspDebugPrint(m_context, 2, ".");
    uint8_t bytes[kIspLineBytes];
    LineBytes(imageOffset, bytes);
    std::string text = IspUuencodeLine(bytes, m_blockSum);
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
    std::string text = ChecksumText();
    size_t echoBytes = m_echo.expected.size();
    IspStreamWrite(m_context, text, text + std::string(kAcknowledged), m_echo);
    AwaitStream();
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

// The stream's answer, awaited for as long as a command's. A cancel that cuts the wait
// in the middle of the write leads to the write being finished, and its answer awaited
// for as long as a unit that still answers needs.
void Download::AwaitStream() {
    IspStreamFinish(m_context, m_echo, m_finishing ? kIspCancelQuiet : kIspCommandBudget);
    if (!m_finishing && !m_echo.Complete() && !m_echo.differs && m_context.cancel.load()) {
        BeginFinishingForCancel();
        IspStreamFinish(m_context, m_echo, kIspCancelQuiet);
    }
}

// A cancel in the middle of a write to the chip's RAM. The boot loader reads nothing but
// data until the write's byte count has come, so a Go sent now would be read as data and
// the unit would stay in its boot loader, deaf to the next run until switched off and
// on. So the rest of the write goes out, streamed where the chip's FIFO allows (it
// takes about 1.5 s for the largest block at 38400 baud), nothing of it is copied to
// flash, and then the Go follows. A unit that stops answering meanwhile is not waited
// for beyond kIspCancelQuiet.
void Download::BeginFinishingForCancel() {
    m_finishing = true;
    m_context.cancelEndsWaits = false;
    m_streaming = IspStreamKeepsWithinChipFifo(m_context.baudRate);
    IspDebugPrint(m_context, 1, "Cancelled in the middle of a write; finishing it before the Go\n");
}

// Whether the echo of what was streamed has stopped coming while finishing a cancelled
// write.
bool Download::FinishingUnitSilent() const {
    if (m_echo.Outstanding() == 0) {
        return false;
    }
    auto since = std::max(m_echo.started, m_echo.lastByte);
    return platform::MonotonicClock::now() - since > kIspCancelQuiet;
}

// Whether a cancel ended the wait for this answer before it was whole: what came so far
// is right.
bool Download::CutByCancel(const std::string& expected) const {
    return !m_finishing && m_context.cancel.load() &&
           std::string_view(expected).starts_with(std::string_view(m_reply, m_received));
}

// A cancel cut the wait for an answer known in advance, in the middle of a write: the
// write is to be finished, so the rest of the answer is awaited, no longer cut by the
// cancel but only for as long as a unit that still answers needs.
bool Download::CompleteCutReply(const std::string& expected, int linesWanted) {
    BeginFinishingForCancel();
    int lines = static_cast<int>(std::count(m_reply, m_reply + m_received, '\n'));
    size_t more = 0;
    IspReceive(m_context, m_reply + m_received, kReceiveSize - m_received, more,
               linesWanted - lines, kIspCancelQuiet);
    m_received += more;
    return ReplyIs(expected);
}

std::string Download::ChecksumText() const {
    char text[24];
    std::snprintf(text, sizeof text, "%ld\r\n", static_cast<long>(m_blockSum));
    return text;
}

bool Download::ExchangeChecksum() {
    std::string text = ChecksumText();
    std::string answer = text + "OK\r\n";
    IspSend(m_context, text.c_str());
    Receive(2, m_finishing ? kIspCancelQuiet : kIspCommandBudget);
    return ReplyIs(answer) || (CutByCancel(answer) && CompleteCutReply(answer, 2));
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

// A run that cannot go on ends where the unit is best placed. A cancel sends its Go
// (Cancel). A failure before anything was erased hands the unit back to its firmware
// with the same Go, once the chip takes commands: otherwise it would wait in its boot
// loader's command mode, where only a power cycle or a run that looks for it there
// reaches it. After an erase the unit stays in the boot loader: its vectors are gone,
// and the next run finds it there.
Outcome Download::Fail(Outcome failure) {
    if (failure.kind == OutcomeKind::Cancelled) {
        return failure;
    }
    if (m_context.cancel.load() && !m_finishing) {
        return Cancel();  // the cancel cut the wait that failed
    }
    if (m_unlocked && !m_flashChanged) {
        IspDebugPrint(m_context, 1, "Nothing erased; handing the unit back to its firmware\n");
        SendGo();
    }
    return failure;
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

void Download::Receive(int linesWanted, std::chrono::milliseconds limit) {
    IspReceive(m_context, m_reply, kReceiveSize, m_received, linesWanted, limit);
}

}  // namespace

Outcome IspDownload(IspContext& context) {
    return Download(context).Run();
}
