#include "isp/IspFlashWriter.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include "isp/IspDownload.h"
#include "isp/IspTiming.h"

IspFlashWriter::IspFlashWriter(IspSession& session, const IspSectorPlan& plan, bool streaming)
    : m_session(session),
      m_context(session.context),
      m_plan(plan),
      m_streaming(streaming),
      m_bytesNotSent(session.context.imageSize) {}

// The flash that the plan's sectors hold, in KiB.
uint32_t IspFlashWriter::PlanKiB() const {
    uint64_t bytes = 0;
    for (uint32_t sector = 0; sector < m_plan.count; ++sector) {
        bytes += m_plan.sizes[sector];
    }
    return static_cast<uint32_t>(bytes / 1024);
}

// Sector 0 holds the vector checksum that makes the chip start the program. The chip
// runs any valid vectors it finds at power-up, whatever the other sectors hold, so a
// unit that still has its old vectors while sectors 1 upward are rewritten under them
// hangs when the download is interrupted, and never reaches its boot loader again. So
// sector 0 is erased before any other sector is touched, and written last: from the
// first erase on, an interrupted unit has no valid vectors and starts its ISP boot
// loader, where the next run finds it.
Outcome IspFlashWriter::Run() {
    IspDebugPrint(m_context, 2,
                  "Will start programming at Sector 1 if possible, and conclude with Sector 0 "
                  "to ensure that checksum is written last.\n");
    std::vector<IspSectorStep> order =
        IspProgramOrder(m_plan.sizes, m_plan.count, m_context.imageSize);
    if (order.empty()) {
        // Refused before anything is erased: the unit stays as it was.
        IspDebugPrint(m_context, 1, "Program too large; running out of Flash sectors.\n");
        return Outcome::TooLarge(m_plan.ram ? 0 : PlanKiB());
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
            return m_session.Cancel();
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
    return Outcome::Success();
}

Outcome IspFlashWriter::Wipe() {
    IspDebugPrint(m_context, 2, "Wiping Device. ");
    long last = static_cast<long>(m_plan.count) - 1;
    if (!m_session.Command("P %ld %ld\r\n", 0L, last)) {
        IspDebugPrint(m_context, 1, "Wrong answer on Prepare-Command\n");
        return m_session.Refused(IspStep::Prepare);
    }
    if (!Erase(0L, last)) {
        IspDebugPrint(m_context, 1, "Wrong answer on Erase-Command\n");
        return m_session.Refused(IspStep::Erase);
    }
    IspDebugPrint(m_context, 2, "OK \n");
    return Outcome::Success();
}

Outcome IspFlashWriter::InvalidateVectors() {
    IspDebugPrint(m_context, 2, "Sector 0 first: ");
    if (Outcome result = PrepareAndErase(0); !result.IsOk()) {
        return result;
    }
    IspDebugPrint(m_context, 2, "\n");
    return Outcome::Success();
}

Outcome IspFlashWriter::PrepareAndErase(uint32_t sector) {
    if (m_plan.ram) {
        return Outcome::Success();
    }
    long number = static_cast<long>(sector);
    if (!m_session.Command("P %ld %ld\r\n", number, number)) {
        IspDebugPrint(m_context, 1, "Wrong answer on Prepare-Command (1) (Sector %ld)\n", number);
        return m_session.Refused(IspStep::Prepare);
    }
    IspDebugPrint(m_context, 2, ".");
    if (!m_context.wipeDevice) {
        if (!Erase(number, number)) {
            IspDebugPrint(m_context, 1, "Wrong answer on Erase-Command (Sector %ld)\n", number);
            return m_session.Refused(IspStep::Erase);
        }
        IspDebugPrint(m_context, 2, ".");
    }
    return Outcome::Success();
}

// Whether flash has changed is what decides, after a failure, whether the unit can be
// handed back to its firmware. An erase that the chip refused with a status changed
// nothing; one whose answer did not come may have been carried out.
bool IspFlashWriter::Erase(long first, long last) {
    bool erased = m_session.Command("E %ld %ld\r\n", first, last);
    IspTrace unheard;  // the caller writes the status's texts
    if (erased || IspParseStatus(unheard, m_session.ReplyText()) == kIspNoStatus) {
        m_session.flashChanged = true;
    }
    return erased;
}

Outcome IspFlashWriter::SendSector(uint32_t sector, uint32_t sectorOffset, uint32_t sectorBytes) {
    uint32_t block = 0;
    for (uint32_t position = 0; position < sectorBytes; position += block) {
        if (m_context.cancel.load()) {
            return m_session.Cancel();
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
            m_plan.ram ? 0 : IspCopySize(writeSize, sectorBytes, m_plan.maxCopySize);
        uint32_t sent = std::max(writeSize, IspWriteSize(copySize));
        if (!WriteToRam(sent)) {
            IspDebugPrint(m_context, 1, "Wrong answer on Write-Command\n");
            return m_session.Refused(IspStep::Write);
        }
        IspDebugPrint(m_context, 2, ".");
        if (Outcome result = SendBlock(sectorOffset + position, sent); !result.IsOk()) {
            return result;
        }
        if (m_plan.ram) {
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
bool IspFlashWriter::WriteToRam(uint32_t byteCount) {
    m_context.cancelEndsWaits = false;
    bool accepted = m_session.Command("W %ld %ld\r\n", static_cast<long>(kIspRamBuffer),
                                      static_cast<long>(byteCount));
    m_context.cancelEndsWaits = !m_session.finishing;
    return accepted;
}

Outcome IspFlashWriter::CopyAndCompare(uint32_t sector, uint32_t flashAddress, uint32_t copySize) {
    long number = static_cast<long>(sector);
    if (!m_session.Command("P %ld %ld\r\n", number, number)) {
        IspDebugPrint(m_context, 1, "Wrong answer on Prepare-Command (2) (Sector %ld)\n", number);
        return m_session.Refused(IspStep::CopyPrepare);
    }
    if (!m_session.Command("C %ld %ld %ld\r\n", static_cast<long>(flashAddress),
                           static_cast<long>(kIspRamBuffer), static_cast<long>(copySize))) {
        IspDebugPrint(m_context, 1, "Wrong answer on Copy-Command\n");
        return m_session.Refused(IspStep::Copy);
    }
    if (!m_context.verify) {
        return Outcome::Success();
    }
    uint32_t skip = flashAddress < kIspUncomparedBytes ? kIspUncomparedBytes - flashAddress : 0;
    if (!m_session.Command("M %ld %ld %ld\r\n", static_cast<long>(flashAddress) + skip,
                           static_cast<long>(kIspRamBuffer) + skip,
                           static_cast<long>(copySize) - skip)) {
        IspDebugPrint(m_context, 1, "Wrong answer on Compare-Command\n");
        return m_session.Refused(IspStep::Compare);
    }
    return Outcome::Success();
}

// Sends byteCount bytes from the image offset start, in whole groups of four lines,
// with a checksum after every 20 lines and at the end. A cancel seen on the way does not
// stop the write in its middle (BeginFinishingForCancel): the block is finished, nothing
// of it is copied, and the run ends with the Go.
Outcome IspFlashWriter::SendBlock(uint32_t start, uint32_t byteCount) {
    m_blockSum = 0;
    m_lineCount = 0;
    uint32_t sourceShift = m_plan.ram ? kIspRamImageSkip : 0;
    Outcome result = Outcome::Success();
    for (uint32_t group = start; group < start + byteCount && result.IsOk();
         group += kIspGroupBytes) {
        for (uint32_t line = 0; line < 4 && result.IsOk(); ++line) {
            if (!m_session.finishing && m_context.cancel.load()) {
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
    return m_session.finishing ? m_session.Cancel() : result;
}

// The 45 bytes of the line at an image offset; past the image's end, erased flash.
void IspFlashWriter::LineBytes(uint32_t imageOffset, uint8_t (&bytes)[kIspLineBytes]) const {
    size_t end = m_plan.ram ? m_context.image.size() : m_context.imageSize;
    for (uint32_t i = 0; i < kIspLineBytes; ++i) {
        size_t at = size_t{imageOffset} + i;
        bytes[i] = at < end ? m_context.image[at] : 0xFF;
    }
}

// One uuencoded line: "M" (45 bytes), 60 characters, CR LF; echoed back exactly.
Outcome IspFlashWriter::SendLine(uint32_t imageOffset) {
    UpdateProgress();
    IspDebugPrint(m_context, 2, ".");
    uint8_t bytes[kIspLineBytes];
    LineBytes(imageOffset, bytes);
    std::string text = IspUuencodeLine(bytes, m_blockSum);
    IspSend(m_context, text.c_str());
    m_session.Receive(1, kIspCommandBudget);
    if (!m_session.ReplyIs(text) && !(CutByCancel(text) && CompleteCutReply(text, 1))) {
        IspDebugPrint(m_context, 1, "Error on writing data (1)\n");
        return Outcome::EchoMismatch();
    }
    ++m_lineCount;
    IspDebugPrint(m_context, 3, "Line = %u\n", m_lineCount);
    if (m_lineCount == kIspLinesPerChecksum) {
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
// (the download's choice of line mode), so no pause follows the line. The block's
// checksum follows its last line at once, and the block's whole answer is awaited then:
// echoes, the checksum's echo and "OK". Only then can the next write or the copy go
// out, so nothing reaches flash from a block whose every echo has not been seen.
Outcome IspFlashWriter::StreamLine(uint32_t imageOffset) {
    if (m_session.finishing && FinishingUnitSilent()) {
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
    IspDebugPrint(m_context, 3, "Line = %u\n", m_lineCount);
    if (m_lineCount == kIspLinesPerChecksum) {
        return EndStreamedBlock(IspStep::BlockChecksum);
    }
    return Outcome::Success();
}

// A wrong or missing byte among the data lines' echoes is a bad echo; once they are all
// right, anything else than the checksum's echo and "OK" is a refused checksum.
Outcome IspFlashWriter::EndStreamedBlock(IspStep step) {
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
void IspFlashWriter::AwaitStream() {
    IspStreamFinish(m_context, m_echo, m_session.finishing ? kIspCancelQuiet : kIspCommandBudget);
    if (!m_session.finishing && !m_echo.Complete() && !m_echo.differs && m_context.cancel.load()) {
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
void IspFlashWriter::BeginFinishingForCancel() {
    m_session.finishing = true;
    m_context.cancelEndsWaits = false;
    m_streaming = IspStreamKeepsWithinChipFifo(m_context.baudRate);
    IspDebugPrint(m_context, 1, "Cancelled in the middle of a write; finishing it before the Go\n");
}

// Whether the echo of what was streamed has stopped coming while finishing a cancelled
// write.
bool IspFlashWriter::FinishingUnitSilent() const {
    if (m_echo.Outstanding() == 0) {
        return false;
    }
    auto since = std::max(m_echo.started, m_echo.lastByte);
    return platform::MonotonicClock::now() - since > kIspCancelQuiet;
}

// Whether a cancel ended the wait for this answer before it was whole: what came so far
// is right.
bool IspFlashWriter::CutByCancel(const std::string& expected) const {
    return !m_session.finishing && m_context.cancel.load() &&
           std::string_view(expected).starts_with(m_session.Reply());
}

// A cancel cut the wait for an answer known in advance, in the middle of a write: the
// write is to be finished, so the rest of the answer is awaited, no longer cut by the
// cancel but only for as long as a unit that still answers needs.
bool IspFlashWriter::CompleteCutReply(const std::string& expected, int linesWanted) {
    BeginFinishingForCancel();
    std::string_view reply = m_session.Reply();
    int lines = static_cast<int>(std::count(reply.begin(), reply.end(), '\n'));
    m_session.ReceiveMore(linesWanted - lines, kIspCancelQuiet);
    return m_session.ReplyIs(expected);
}

std::string IspFlashWriter::ChecksumText() const {
    char text[24];
    std::snprintf(text, sizeof text, "%ld\r\n", static_cast<long>(m_blockSum));
    return text;
}

bool IspFlashWriter::ExchangeChecksum() {
    std::string text = ChecksumText();
    std::string answer = text + "OK\r\n";
    IspSend(m_context, text.c_str());
    m_session.Receive(2, m_session.finishing ? kIspCancelQuiet : kIspCommandBudget);
    return m_session.ReplyIs(answer) || (CutByCancel(answer) && CompleteCutReply(answer, 2));
}

// After 20 lines (1) or at the end of a write (2).
Outcome IspFlashWriter::ChecksumRefused(IspStep step) {
    IspDebugPrint(m_context, 1, "Error on writing block_CRC (%d)\n",
                  step == IspStep::BlockChecksum ? 1 : 2);
    return Outcome::ChecksumNotAcknowledged(step);
}

// The rounded-up writes send more lines than the image fills: capped at 100.
void IspFlashWriter::UpdateProgress() {
    m_bytesNotSent -= kIspLineBytes;
    const IspProgressSpan& span = m_context.writeProgress;
    int32_t percent = IspProgressPercent(m_context.imageSize, m_bytesNotSent);
    m_context.progress.store(span.from + (span.to - span.from) * percent / 100);
}
