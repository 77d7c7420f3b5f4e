// The isp_reply harness (framing in IspReplyHarness.h).
//
// Waits in the code under test, and how the harness keeps them out of most runs
// without changing that code:
// - A receive waits for the line feeds it wants for up to its limit: 50 ms for a probe,
//   100 ms for the watchdog command, 1 s for the synchronisation and the clock, 5 s for
//   commands, data lines and checksums. The peer knows how many
//   line feeds the boot loader's whole answer to each line has (AnswerLines) and ends a
//   shorter chunk with a byte 0xFF, which ends the receive at once. The download judges
//   the answer the same with or without it: 0xFF is in no text it expects, is no digit
//   and no line end. One exception: the download also takes "Synchronized\rOK\r\n" (an
//   echo ended by a carriage return alone) as the confirmation, with one line feed where
//   it waits for two, so on the wire it is accepted only after the whole 1 s wait.
//   The 0xFF end makes the harness refuse it; the fuzzer leaves that path to
//   IspExchangeTest.
// - After the resident boot loader's handover ("G 10356") the download sleeps 200 ms.
//   It is reached only with header bit 3 set and the answers "Bootloader\r\n" to a
//   probe and "OK\r\n" to the watchdog command; every such run costs those 200 ms.
// - The DTR/RTS reset pulse between probes sleeps 700 ms: the control lines stay off.
// - Once the peer has hung up, a receive ends at once. When the chunks are used up the
//   peer first answers with a lone 0xFF: the download fails that answer's check and
//   returns without another receive. Only the probe loop goes on, to the hang-up.
// - A probe's window is 50 ms. The peer's thread answers well inside it; on a
//   machine so loaded that the thread is not scheduled in time, a late answer is read
//   by the next probe and the answers shift by one: the one way in which a run can
//   depend on timing.

#include "fuzz/IspReplyHarness.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "fuzz/ReplyPeer.h"
#include "isp/IspContext.h"
#include "isp/IspDownload.h"
#include "isp/IspHex.h"
#include "isp/IspLineIo.h"
#include "isp/IspStatus.h"
#include "isp/LpcParts.h"

namespace ispreplyfuzz {

namespace {

using fuzzsupport::CountOf;
using fuzzsupport::FramedInput;
using fuzzsupport::HasHighByte;
using fuzzsupport::PeerReply;
using fuzzsupport::ReplyPeer;
using testsupport::PtyPair;

constexpr size_t kHeaderBytes = 2;
constexpr uint8_t kVerify = 0x01;
constexpr uint8_t kWipe = 0x02;
constexpr uint8_t kDetectOnly = 0x04;
constexpr uint8_t kHandover = 0x08;
constexpr uint8_t kRamImage = 0x10;
constexpr uint8_t kLongImage = 0x20;
constexpr int kReceiveLinesShift = 6;

// The messages of ISP debug level 3 are formatted (and dropped), the answers' dumps
// among them, also after the download lowers its own level to 2.
constexpr int32_t kDebugLevel = 3;

constexpr int32_t kBaud = 38400;
constexpr uint32_t kShortImageBytes = 96;  // one group of four data lines
constexpr uint32_t kLongImageBytes = 920;  // six groups: 24 data lines
constexpr uint32_t kImageStart = 0x250;    // the Go command's address
constexpr uint8_t kImageByteStep = 7;      // a pattern rather than erased bytes

// The direct receive waits a millisecond for the rest of a short answer.
constexpr auto kDirectReceiveLimit = std::chrono::milliseconds(1);
// IspCommand waits 5 s for an answer's second line: it gets only chunks
// that end its receive by themselves, at most this many per run.
constexpr size_t kDirectCommands = 16;

// A data line: the length character for 45 bytes ('M'), 60 characters, CR LF. No
// uuencoded character is a space, which tells it from the compare command "M ...".
constexpr size_t kDataLineChars = 63;
constexpr char kDataLineMark = 'M';
// Ends a short answer (see the top of the file).
constexpr char kAnswerEnd = '\xFF';

constexpr int kNoAnswer = -1;

bool IsDataLine(const std::string& line) {
    return line.size() == kDataLineChars && line[0] == kDataLineMark && line[1] != ' ';
}

// Line feeds in the boot loader's whole answer to a line of the host, echo included;
// kNoAnswer for a line after which the host reads nothing.
int AnswerLines(const std::string& line) {
    if (line == "?") {
        return 1;  // "Synchronized", or the resident boot loader's "Bootloader"
    }
    if (line == "G 10356\r\n") {
        return kNoAnswer;  // the resident boot loader hands over: the host sleeps and probes
    }
    if (line.starts_with("G ")) {
        return 2;  // echo and status: the final Go reads them; after a failure nothing does
    }
    if (line.starts_with("T ")) {
        return 1;  // the resident boot loader's "OK"
    }
    if (line == "K\r\n") {
        return 4;  // echo, status, two version numbers
    }
    if (line == "J\r\n") {
        return 3;  // echo, status, part identification
    }
    if (IsDataLine(line)) {
        return 1;  // the echo
    }
    return 2;  // echo, then the status or "OK"
}

std::string Completed(const std::string& chunk, int lines) {
    if (CountOf(chunk, '\n') >= static_cast<size_t>(lines) || HasHighByte(chunk)) {
        return chunk;
    }
    return chunk + kAnswerEnd;
}

// Answers the download's lines with the chunks in turn. When they are used up it
// answers one more line with a lone 0xFF and hangs up at the next (see the top of the
// file).
class BootLoaderPeer {
public:
    explicit BootLoaderPeer(const std::vector<std::string>& chunks) : m_chunks(chunks) {}

    PeerReply operator()(const std::string& line) {
        int lines = AnswerLines(line);
        if (lines == kNoAnswer) {
            return {};
        }
        if (m_next < m_chunks.size()) {
            return {PeerReply::Kind::Answer, Completed(m_chunks[m_next++], lines)};
        }
        if (m_next++ == m_chunks.size()) {
            return {PeerReply::Kind::Answer, std::string(1, kAnswerEnd)};
        }
        return {PeerReply::Kind::HangUp, {}};
    }

private:
    const std::vector<std::string>& m_chunks;
    size_t m_next = 0;
};

std::string FirstLine(const std::string& text) {
    size_t end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end + 1);
}

// Drops what either side still holds, so one check's leftovers do not reach the next.
void ClearLine(IspContext& context, PtyPair& pty) {
    IspPurge(context);
    pty.Receive(0);
}

std::string CheckReceive(IspContext& context, PtyPair& pty, const std::string& answer,
                         size_t bufferSize, int linesWanted) {
    if (!pty.Send(answer)) {
        return "the pseudo-terminal took no answer";
    }
    std::vector<char> buffer(bufferSize, 'x');
    size_t received = 0;
    IspReceive(context, buffer.data(), bufferSize, received, linesWanted, kDirectReceiveLimit);
    ClearLine(context, pty);
    if (received >= bufferSize || buffer[received] != '\0') {
        return "IspReceive left no NUL behind what it received";
    }
    std::string got(buffer.data(), received);
    if (answer.compare(0, received, got) != 0) {
        return "IspReceive returned bytes other than those sent";
    }
    bool cutShort = received < std::min(answer.size(), bufferSize - 1);
    if (cutShort && CountOf(got, '\n') < static_cast<size_t>(linesWanted) && !HasHighByte(got)) {
        return "IspReceive stopped before the line feeds it waits for";
    }
    return {};
}

bool EndsCommandReceive(const std::string& answer, size_t answerSize) {
    // IspCommand receives into answerSize - 1 bytes, one of them for the NUL.
    return CountOf(answer, '\n') >= 2 || HasHighByte(answer) || answer.size() + 2 >= answerSize;
}

// The download reads the status of every refused command with IspParseStatus: it must
// read success from every reply that IspCommand accepts.
std::string CheckCommand(IspContext& context, PtyPair& pty, const std::string& answer,
                         size_t answerSize) {
    std::string command = FirstLine(answer);
    if (!pty.Send(answer)) {
        return "the pseudo-terminal took no answer";
    }
    std::vector<char> reply(answerSize, 'x');
    bool accepted = IspCommand(context, command.c_str(), reply.data(), answerSize);
    ClearLine(context, pty);
    if (accepted && IspParseStatus(context.trace, reply.data()) != 0) {
        return "IspCommand accepted a reply whose status IspParseStatus does not read as 0";
    }
    return {};
}

std::string CheckReplyHelpers(IspContext& context, PtyPair& pty, const FramedInput& input) {
    for (const std::string& chunk : input.chunks) {
        IspStatusMessage(context.trace, IspParseStatus(context.trace, chunk.c_str()));
    }
    size_t bufferSize = size_t{input.header[1]} + 1;
    if (!input.chunks.empty()) {
        int linesWanted = (input.header[0] >> kReceiveLinesShift) + 1;
        std::string broken = CheckReceive(context, pty, input.chunks[0], bufferSize, linesWanted);
        if (!broken.empty()) {
            return broken;
        }
    }
    size_t commands = 0;
    for (const std::string& chunk : input.chunks) {
        if (commands == kDirectCommands || !EndsCommandReceive(chunk, bufferSize)) {
            continue;
        }
        ++commands;
        std::string broken = CheckCommand(context, pty, chunk, bufferSize);
        if (!broken.empty()) {
            return broken;
        }
    }
    return {};
}

void LoadImage(IspContext& context, uint8_t settings) {
    context.imageSize = (settings & kLongImage) ? kLongImageBytes : kShortImageBytes;
    context.imageBase = (settings & kRamImage) ? kIspRamImageBase : 0;
    context.startAddress = kImageStart;
    context.image.assign(size_t{context.imageSize} + kIspImageReadSlack, 0xFF);
    for (uint32_t i = 0; i < context.imageSize; ++i) {
        context.image[i] = static_cast<uint8_t>(i * kImageByteStep);
    }
}

void ApplySettings(IspContext& context, uint8_t settings) {
    context.verify = (settings & kVerify) ? 1 : 0;
    context.wipeDevice = (settings & kWipe) ? 1 : 0;
    context.detectOnly = (settings & kDetectOnly) ? 1 : 0;
    context.ignoreBootloaderReply = (settings & kHandover) ? 0 : 1;
    LoadImage(context, settings);
}

// The download's outcome codes (IspDownload.h); the refusals add a status of 0 to 255.
bool KnownOutcome(uint32_t outcome) {
    if (outcome == 0 || (outcome >= kIspNoWatchdogAck && outcome <= kIspNoHandover)) {
        return true;
    }
    constexpr uint32_t kRefusals[] = {kIspUnlockRefused, kIspPrepareRefused,     kIspEraseRefused,
                                      kIspWriteRefused,  kIspCopyPrepareRefused, kIspCopyRefused,
                                      kIspGoRefused};
    return std::any_of(std::begin(kRefusals), std::end(kRefusals), [outcome](uint32_t base) {
        return outcome >= base && outcome <= base + kIspNoStatus;
    });
}

void CheckDownload(IspContext& context, ReplyPeer& peer, const FramedInput& input,
                   RunReport& report) {
    ApplySettings(context, input.header[0]);
    peer.Start(BootLoaderPeer(input.chunks));
    report.outcome = IspDownload(context).code;
    report.downloaded = true;
    IspClosePort(context);
    peer.Join();
    int32_t progress = context.progress.load();
    if (!KnownOutcome(report.outcome)) {
        report.broken =
            "IspDownload returned an outcome it does not define: " + std::to_string(report.outcome);
    } else if (progress < 0 || progress > 100) {
        report.broken = "IspDownload left a progress outside 0 to 100: " + std::to_string(progress);
    } else if (context.partIndex < 0 || context.partIndex >= kLpcPartCount) {
        report.broken = "IspDownload chose a part outside the catalog";
    }
}

}  // namespace

RunReport Run(const uint8_t* data, size_t size) {
    RunReport report;
    FramedInput input;
    if (!fuzzsupport::SplitFramed(data, size, kHeaderBytes, input)) {
        return report;
    }
    ReplyPeer peer;
    if (!peer.IsValid()) {
        report.broken = "no pseudo-terminal could be opened";
        return report;
    }
    std::atomic<int32_t> progress{0};
    std::atomic<bool> cancel{false};
    IspContext context(progress, cancel);
    IspContextDefaults(context);
    context.trace = fuzzsupport::DroppedIspTrace(kDebugLevel, kDebugLevel);
    context.portPath = peer.SlavePath();
    context.baudRate = kBaud;
    if (IspOpenPort(context) != kIspOpenOk) {
        report.broken = "the pseudo-terminal's slave did not open";
        return report;
    }
    report.broken = CheckReplyHelpers(context, peer.Pty(), input);
    if (!report.broken.empty()) {
        IspClosePort(context);
        return report;
    }
    CheckDownload(context, peer, input, report);
    return report;
}

std::string FuzzOne(const uint8_t* data, size_t size) {
    return Run(data, size).broken;
}

}  // namespace ispreplyfuzz
