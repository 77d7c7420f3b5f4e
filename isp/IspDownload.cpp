#include "isp/IspDownload.h"

#include <algorithm>
#include <cstddef>

#include "isp/IspFlashReader.h"
#include "isp/IspFlashWriter.h"
#include "isp/IspHandshake.h"
#include "isp/IspHex.h"
#include "isp/IspLineIo.h"
#include "isp/IspPlan.h"
#include "isp/IspProgrammer.h"
#include "isp/IspReply.h"
#include "isp/IspSession.h"
#include "isp/LpcParts.h"

namespace {

// One download: the handshake (isp/IspHandshake.h), the choice of where and how the
// data goes, the flash writer (isp/IspFlashWriter.h), and how the run ends.
class Download {
public:
    explicit Download(IspContext& context) : m_context(context), m_session(context) {}
    Outcome Run();
    Outcome RunRead(uint32_t size, IspFlashImage& flash);

private:
    Outcome Session();
    Outcome ReadSession(uint32_t size, IspFlashImage& flash);
    uint32_t ErasedBytes() const;
    uint32_t PlanBytes() const;
    void SplitProgress(uint32_t erased);
    Outcome Backup(uint32_t erased);
    Outcome VerifyByRead(uint32_t erased);
    Outcome HandBack();
    void PatchVectorChecksum();
    void ChoosePlan();
    bool ChooseLineMode();
    Outcome Finish();
    Outcome Fail(Outcome failure);

    IspContext& m_context;
    IspSession m_session;
    IspHandshake m_handshake{m_session};
    uint32_t m_ramSectorSize = 0;
    IspSectorPlan m_plan;
    IspProgressSpan m_backupProgress{0, 0};
    IspProgressSpan m_verifyProgress{100, 100};
};

// On the wire a data byte takes about 17 characters in ten when written (its line, the
// echo and the checksums) and 14 in ten when read: the run's progress is split by that.
constexpr uint64_t kWriteWeight = 17;
constexpr uint64_t kReadWeight = 14;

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
        m_context.image.resize(readable, kIspErasedByte);
    }
    m_context.progress.store(0);
    if (!m_context.detectOnly) {
        PatchVectorChecksum();
    }
    Outcome outcome = Session();
    return outcome.IsOk() ? outcome : Fail(outcome);
}

Outcome Download::Session() {
    Outcome handshake = m_handshake.Run();
    m_context.report.synchronized = m_handshake.Synchronized();
    if (!handshake.IsOk()) {
        return handshake;
    }
    if (m_context.detectOnly) {
        return Outcome::Success();
    }
    if (m_context.partIndex == 0) {
        // Record 0 has no sector layout: nothing may be prepared, erased or written.
        uint32_t idCode = m_handshake.IdCode();
        IspDebugPrint(m_context, 1,
                      "Part ID %lu (0x%08lX) is not in the part catalog; nothing is programmed\n",
                      static_cast<unsigned long>(idCode), static_cast<unsigned long>(idCode));
        return Outcome::UnknownPart();
    }
    ChoosePlan();
    const uint32_t erased = ErasedBytes();
    SplitProgress(erased);
    if (Outcome saved = Backup(erased); !saved.IsOk()) {
        return saved;
    }
    IspFlashWriter writer(m_session, m_plan, ChooseLineMode());
    if (Outcome result = writer.Run(); !result.IsOk()) {
        return result;
    }
    if (Outcome checked = VerifyByRead(erased); !checked.IsOk()) {
        return checked;
    }
    return Finish();
}

Outcome Download::RunRead(uint32_t size, IspFlashImage& flash) {
    m_context.progress.store(0);
    Outcome outcome = ReadSession(size, flash);
    return outcome.IsOk() ? outcome : Fail(outcome);
}

Outcome Download::ReadSession(uint32_t size, IspFlashImage& flash) {
    Outcome handshake = m_handshake.Run();
    m_context.report.synchronized = m_handshake.Synchronized();
    if (!handshake.IsOk()) {
        return handshake;
    }
    if (m_context.partIndex == 0) {
        return Outcome::UnknownPart();
    }
    ChoosePlan();
    const uint32_t flashBytes = PlanBytes();
    if (size == 0) {
        size = flashBytes;
    }
    if (size > flashBytes) {
        IspDebugPrint(m_context, 1, "Read of %lu bytes is larger than the flash (%lu bytes)\n",
                      static_cast<unsigned long>(size), static_cast<unsigned long>(flashBytes));
        return Outcome::TooLarge(flashBytes / 1024);
    }
    // The boot loader reads whole words; the flash ends on a word, so rounding up stays
    // inside it.
    IspFlashReader reader(m_session, {0, 100});
    std::vector<uint8_t> bytes;
    if (Outcome read = reader.Read(0, (size + 3) & ~3u, bytes); !read.IsOk()) {
        return read;
    }
    bytes.resize(size);
    flash.address = 0;
    flash.bytes = std::move(bytes);
    flash.remappedBytes = std::min(size, kIspRemappedVectorBytes);
    return HandBack();
}

// The flash bytes of the plan's sectors.
uint32_t Download::PlanBytes() const {
    uint64_t bytes = 0;
    for (uint32_t sector = 0; sector < m_plan.count; ++sector) {
        bytes += m_plan.sizes[sector];
    }
    return static_cast<uint32_t>(bytes);
}

// The bytes from address 0 to the end of the last sector the update erases: sector 0
// and every sector up to the one that holds the image's last byte (all of them with a
// wipe). None for an image in RAM, or one the sectors cannot hold (refused before any
// erase).
uint32_t Download::ErasedBytes() const {
    if (m_plan.ram) {
        return 0;
    }
    if (m_context.wipeDevice) {
        return PlanBytes();
    }
    std::vector<IspSectorStep> order =
        IspProgramOrder(m_plan.sizes, m_plan.count, m_context.imageSize);
    uint32_t last = 0;
    for (const IspSectorStep& step : order) {
        last = std::max(last, step.sector);
    }
    uint32_t bytes = 0;
    for (uint32_t sector = 0; !order.empty() && sector <= last; ++sector) {
        bytes += m_plan.sizes[sector];
    }
    return bytes;
}

// The backup, the write and the read-back each take the share of the run's progress
// that their characters take of the wire.
void Download::SplitProgress(uint32_t erased) {
    const uint64_t backup = m_context.backup ? erased * kReadWeight : 0;
    const uint64_t write = uint64_t{m_context.imageSize} * kWriteWeight;
    const uint64_t verify = m_context.readBack ? erased * kReadWeight : 0;
    const uint64_t total = backup + write + verify;
    auto at = [&](uint64_t part) { return static_cast<int32_t>(part * 100 / total); };
    m_backupProgress = {0, at(backup)};
    m_context.writeProgress = {at(backup), at(backup + write)};
    m_verifyProgress = {at(backup + write), 100};
}

// Reads what the update will erase and hands it to the caller's backup before anything
// is erased. A read that fails or a backup that fails ends the run there, and Fail hands
// the unit back to its firmware.
Outcome Download::Backup(uint32_t erased) {
    if (!m_context.backup) {
        return Outcome::Success();
    }
    IspDebugPrint(m_context, 2, "Reading %lu bytes for the backup\n",
                  static_cast<unsigned long>(erased));
    IspFlashImage saved;
    if (erased > 0) {
        IspFlashReader reader(m_session, m_backupProgress);
        if (Outcome read = reader.Read(0, erased, saved.bytes); !read.IsOk()) {
            return read;
        }
        saved.remappedBytes = kIspRemappedVectorBytes;
    }
    Outcome kept = m_context.backup(saved);
    if (kept.kind == OutcomeKind::Cancelled) {
        return m_session.Cancel();
    }
    return kept;
}

// Reads the erased sectors back and compares every byte with what was meant to be
// written there: the image with its vector checksum, erased flash (0xFF) past it, which
// is also what the writer sends past the image within its last copy. Bytes 0 to 63 read
// as the boot block's vectors and are left out, as the chip's own compare leaves them.
// A difference leaves the unit in its boot loader: flash has changed.
Outcome Download::VerifyByRead(uint32_t erased) {
    if (!m_context.readBack || erased == 0) {
        return Outcome::Success();
    }
    IspDebugPrint(m_context, 2, "Reading %lu bytes back\n", static_cast<unsigned long>(erased));
    IspFlashReader reader(m_session, m_verifyProgress);
    std::vector<uint8_t> bytes;
    if (Outcome read = reader.Read(0, erased, bytes); !read.IsOk()) {
        return read;
    }
    for (uint32_t address = kIspRemappedVectorBytes; address < erased; ++address) {
        uint8_t meant = address < m_context.imageSize ? m_context.image[address] : kIspErasedByte;
        if (bytes[address] != meant) {
            IspDebugPrint(m_context, 1, "Read back 0x%02X at 0x%08lX, written 0x%02X\n",
                          bytes[address], static_cast<unsigned long>(address), meant);
            return Outcome::VerifyMismatch(address);
        }
    }
    IspDebugPrint(m_context, 2, "Read back and verified\n");
    return Outcome::Success();
}

void Download::PatchVectorChecksum() {
    uint32_t checksum = IspPatchVectorChecksum(m_context.image.data());
    IspDebugPrint(m_context, 3, "Position 0x14 patched: ivt_CRC = 0x%08lX\n",
                  static_cast<unsigned long>(checksum));
}

// An image in RAM goes to the chip's RAM above the boot loader's 512 bytes, as one
// "sector" that is also the largest block; the catalog itself stays unchanged.
void Download::ChoosePlan() {
    const LpcPart& part = LpcPartTable[m_context.partIndex];
    if (m_context.imageBase >= kIspRamImageBase) {
        m_ramSectorSize = static_cast<uint32_t>(part.ramKiB) * 1024 - kIspRamImageSkip;
        m_plan = {1, m_ramSectorSize, &m_ramSectorSize, true};
    } else {
        m_plan = {part.sectorCount, part.maxCopySize, part.sectorSizes, false};
    }
}

// Streaming saves the wait for each echo: the turnaround, and behind a USB-serial bridge
// its latency timer, once per line. The chip must still take every character
// (IspStreamKeepsWithinChipFifo). Asked to choose, the run streams where stop-and-wait
// would outlast the resident boot loader's watchdog on the link it measured, and tells
// the user where the link makes stop-and-wait slow. Whether the data lines stream.
bool Download::ChooseLineMode() {
    const double latencyMs = m_handshake.LinkLatencyMs();
    const int64_t watchdog = m_handshake.WatchdogMode() ? m_handshake.WatchdogSeconds() : 0;
    const bool networkPort = m_context.port.IsNetworkPort();
    IspTransferPlan plan;
    plan.sectorSizes = m_plan.sizes;
    plan.sectorCount = m_plan.count;
    plan.maxCopySize = m_plan.maxCopySize;
    plan.ramOnly = m_plan.ram;
    plan.wipe = m_context.wipeDevice != 0;
    plan.verify = m_context.verify != 0;
    // A network serial server holds an answer's last byte back alike whatever its length;
    // a local port's hold is a USB-serial bridge's, by packet.
    const IspLinkHold link{std::max(latencyMs, 0.0), !networkPort};
    IspLineModeChoice choice =
        IspChooseLineMode(m_context.lineMode, IspShapeOfTransfer(plan, m_context.imageSize),
                          m_context.baudRate, link, watchdog);
    IspRunReport& report = m_context.report;
    report.linkLatencyMs = latencyMs;
    report.lineModeChosen = true;
    report.streamed = choice.stream;
    if (latencyMs >= 0) {
        IspDebugPrint(m_context, 2, "Link latency about %.1f ms\n", latencyMs);
    }
    if (choice.reason == IspLineModeReason::ChipFifoTooSmall) {
        IspDebugPrint(m_context, 2,
                      "Data lines stop-and-wait: at %d baud the chip's receive FIFO cannot take "
                      "a stream\n",
                      m_context.baudRate);
        return choice.stream;
    }
    IspDebugPrint(m_context, 2, "Forecast: stop-and-wait %.0f s, streamed %.0f s\n",
                  choice.forecast.stopAndWaitSeconds, choice.forecast.streamedSeconds);
    const IspPortFacts facts{networkPort, report.lowLatencyTaken,
                             platform::SystemLatencyTimerControl()};
    report.lineModeNote =
        IspLineModeNote(choice, std::max(latencyMs, 0.0), watchdog, facts, m_context.streamHint);
    if (!report.lineModeNote.empty()) {
        IspDebugPrint(m_context, 1, "%s\n", report.lineModeNote.c_str());
        if (m_context.noteSink) {
            m_context.noteSink(report.lineModeNote);
        }
    }
    return choice.stream;
}

Outcome Download::Finish() {
    int64_t elapsed = IspTimeNow() - m_session.startTime;
    if (m_context.verify) {
        IspDebugPrint(m_context, 2, "Download Finished and Verified correct... taking %d seconds\n",
                      static_cast<int>(elapsed));
    } else {
        IspDebugPrint(m_context, 2, "Download Finished... taking %d seconds\n",
                      static_cast<int>(elapsed));
    }
    return HandBack();
}

// The unit goes back to its firmware: the resident boot loader's watchdog restarts it,
// or the Go starts the code.
Outcome Download::HandBack() {
    int64_t elapsed = IspTimeNow() - m_session.startTime;
    if (m_handshake.WatchdogMode()) {
        // The resident boot loader's watchdog restarts the instrument; until then the
        // unit answers nothing, so the caller is told how long that is.
        const int64_t left = std::max<int64_t>(0, m_handshake.WatchdogSeconds() - elapsed);
        IspDebugPrint(m_context, 2, "Wait for restart, in %d seconds from now\n",
                      static_cast<int>(m_handshake.WatchdogSeconds() - elapsed));
        m_context.report.restartInSeconds = left;
        return Outcome::Success();
    }
    IspDebugPrint(m_context, 2, "Now launching the brand new code\n");
    return m_session.StartNewCode();
}

// A run that cannot go on ends where the unit is best placed. A cancel sends its Go
// (IspSession::Cancel). A failure before anything was erased hands the unit back to its
// firmware with the same Go, once the chip takes commands: otherwise it would wait in
// its boot loader's command mode, where only a power cycle or a run that looks for it
// there reaches it. After an erase the unit stays in the boot loader: its vectors are
// gone, and the next run finds it there.
Outcome Download::Fail(Outcome failure) {
    if (failure.kind == OutcomeKind::Cancelled) {
        return failure;
    }
    if (m_context.cancel.load() && !m_session.finishing) {
        return m_session.Cancel();  // the cancel cut the wait that failed
    }
    if (m_session.unlocked && !m_session.flashChanged) {
        IspDebugPrint(m_context, 1, "Nothing erased; handing the unit back to its firmware\n");
        m_session.SendGo();
    }
    return failure;
}

}  // namespace

Outcome IspDownload(IspContext& context) {
    return Download(context).Run();
}

Outcome IspReadDownload(IspContext& context, uint32_t size, IspFlashImage& flash) {
    return Download(context).RunRead(size, flash);
}
