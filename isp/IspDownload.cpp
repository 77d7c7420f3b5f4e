#include "isp/IspDownload.h"

#include <algorithm>
#include <cstddef>

#include "isp/IspFlashWriter.h"
#include "isp/IspHandshake.h"
#include "isp/IspHex.h"
#include "isp/IspLineIo.h"
#include "isp/IspPlan.h"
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

private:
    Outcome Session();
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
    IspFlashWriter writer(m_session, m_plan, ChooseLineMode());
    if (Outcome result = writer.Run(); !result.IsOk()) {
        return result;
    }
    return Finish();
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
    if (m_handshake.WatchdogMode()) {
        // The resident boot loader's watchdog restarts the instrument.
        IspDebugPrint(m_context, 2, "Wait for restart, in %d seconds from now\n",
                      static_cast<int>(m_handshake.WatchdogSeconds() - elapsed));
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
