#include "isp/IspLineIo.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "isp/IspDebug.h"
#include "isp/IspPlan.h"
#include "isp/IspTiming.h"
#include "platform/Deadline.h"

namespace {

// The prefix of a dump is formatted into this many characters.
constexpr size_t kDumpPrefixChars = 32;
constexpr int kWriteTimeoutMs = static_cast<int>(kIspWriteTimeout.count());
// The reply of one command through IspCommand.
constexpr int kCommandLines = 2;

}  // namespace

int IspOpenPort(IspContext& context) {
    if (!context.port.Open(context.portPath)) {
        IspDebugPrint(context, 1, "Can't _open COM-Port %s ! - Error: %ld\n",
                      context.portPath.c_str(),
                      static_cast<long>(context.port.LastError().code.value()));
        return kIspOpenFailed;
    }
    IspDebugPrint(context, 3, "COM-Port %s opened...\n", context.portPath.c_str());
    // The system raises DTR and RTS when a tty opens. On the usual LPC2000 wiring they
    // drive the chip's reset and boot-select pins, so they are lowered at once and then
    // change only through IspSetControlLines; closing leaves them low.
    IspSetControlLines(context, 0, 0);
    // 8N1, raw, no flow control of any kind, no NUL discarding. Each read waits for what
    // remains of its exchange's deadline and returns as soon as bytes come (IspRead).
    if (!context.port.Configure(context.baudRate)) {
        IspDebugPrint(context, 1, "Can't set baudrate %d ! - Error: %ld", context.baudRate,
                      static_cast<long>(context.port.LastError().code.value()));
        return kIspOpenNotConfigured;
    }
    // Every exchange waits for the chip's answer, and a USB-serial bridge holds received
    // bytes until its latency timer runs out (16 ms on common adapters): asked for, the
    // driver's low-latency mode makes that 1 ms for the session (given back at close).
    // Not every driver has it; the run goes on without it.
    context.report.lowLatencyTaken = context.port.SetLowLatency(true);
    if (!context.report.lowLatencyTaken) {
        IspDebugPrint(context, 3, "COM-Port %s: no low-latency mode\n", context.portPath.c_str());
    }
    return kIspOpenOk;
}

void IspClosePort(IspContext& context) {
    context.port.Close();
}

void IspWrite(IspContext& context, const void* bytes, size_t count) {
    IspDebugDump(context.trace, 4, bytes, count, "Sending ");
    // A refused write is not reported: the answer that does not come shows it. The
    // receive that follows does not wait for it (IspReceive).
    long put = context.port.IsOpen() ? context.port.Write(bytes, count, kWriteTimeoutMs) : -1;
    context.writeFailed = put != static_cast<long>(count);
    context.writtenAt = platform::MonotonicClock::now();
    // The chip echoes each character once it has come whole, so the echo's last byte is
    // whole one character time after the last byte written.
    context.echoDueAt = context.writtenAt + IspLineTime(context, count + 1);
}

void IspSend(IspContext& context, const char* text) {
    IspWrite(context, text, std::strlen(text));
}

bool IspWaitCancelled(const IspContext& context) {
    return context.cancelEndsWaits && context.cancel.load();
}

void IspRead(IspContext& context, void* buffer, size_t sizeWanted, size_t& countRead,
             const platform::Deadline& until) {
    // The port wakes the read when bytes come; the cap only lets a cancel be seen.
    int waitMs = until.RemainingMs(kIspCancelPoll);
    long got = context.port.IsOpen() ? context.port.Read(buffer, sizeWanted, waitMs) : -1;
    countRead = got > 0 ? static_cast<size_t>(got) : 0;
    if (IspDebugAdmits(context.trace, 5)) {
        char prefix[kDumpPrefixChars];
        std::snprintf(prefix, sizeof prefix, "Read(Length=%ld): ", static_cast<long>(countRead));
        IspDebugDump(context.trace, 5, buffer, countRead, prefix);
    }
}

void IspPause(IspContext& context, std::chrono::milliseconds duration) {
    const platform::Deadline until(duration);
    while (!until.Expired() && !IspWaitCancelled(context)) {
        std::this_thread::sleep_for(
            std::min<platform::MonotonicClock::duration>(until.Remaining(), kIspCancelPoll));
    }
}

platform::MonotonicClock::duration IspLineTime(const IspContext& context, size_t count) {
    if (context.baudRate <= 0) {
        return {};
    }
    return std::chrono::duration_cast<platform::MonotonicClock::duration>(
        std::chrono::duration<double>(static_cast<double>(count) * kIspBitsPerCharacter /
                                      context.baudRate));
}

namespace {

// Sleeps for the duration given, but while waits watch the cancel only up to its poll.
void SleepFor(const IspContext& context, platform::MonotonicClock::duration sleep) {
    if (context.cancelEndsWaits) {
        sleep = std::min<platform::MonotonicClock::duration>(sleep, kIspCancelPoll);
    }
    if (sleep > platform::MonotonicClock::duration::zero()) {
        std::this_thread::sleep_for(sleep);
    }
}

// Whether a wait for more bytes is over whatever is still to come.
bool WaitOver(const IspContext& context, const platform::Deadline& until) {
    return until.Expired() || context.port.Gone() || !context.port.IsOpen() ||
           IspWaitCancelled(context);
}

// The answer to what was just written begins with its echo, which a line at the run's
// baud rate brings back no faster than it carried the bytes out. Once part of an answer
// has come, the receive sleeps until the echo can be whole: one wake-up for the echo
// instead of one per byte or per few. A link that has already brought more than its
// wire time allows (a pseudo-terminal not paced at the run's rate) is read again after
// kIspEchoBatch instead. Never past the deadline or (while waits watch it) a cancel's
// poll.
void SleepUntilTheEchoCanBeWhole(const IspContext& context, size_t received,
                                 const platform::Deadline& until) {
    const auto now = platform::MonotonicClock::now();
    auto sleep = context.echoDueAt - now;
    if (IspLineTime(context, received) > now - context.writtenAt) {
        sleep = std::min<platform::MonotonicClock::duration>(sleep, kIspEchoBatch);
    }
    SleepFor(context, std::min<platform::MonotonicClock::duration>(sleep, until.Remaining()));
}

}  // namespace

void IspReceive(IspContext& context, char* buffer, size_t bufferSize, size_t& received,
                int linesWanted, std::chrono::milliseconds limit) {
    const platform::Deadline until(limit);
    received = 0;
    if (bufferSize == 0) {
        return;
    }
    context.firstAnswerByteAt = {};
    int lines = 0;
    bool highByte = false;
    // When what should have been answered never went out whole there is nothing to wait
    // for: the exchange ends unanswered at once.
    bool reading = !context.writeFailed;
    while (reading) {
        size_t got = 0;
        IspRead(context, buffer + received, bufferSize - 1 - received, got, until);
        if (got > 0 && received == 0) {
            context.firstAnswerByteAt = platform::MonotonicClock::now();
        }
        for (size_t i = received; i < received + got; ++i) {
            auto byte = static_cast<uint8_t>(buffer[i]);
            if (byte == '\n') {
                ++lines;
            } else if (byte & 0x80) {
                highByte = true;
            }
        }
        received += got;
        reading = received < bufferSize - 1 && lines < linesWanted && !highByte &&
                  !WaitOver(context, until);
        if (reading && got > 0) {
            SleepUntilTheEchoCanBeWhole(context, received, until);
        }
    }
    buffer[received] = '\0';
    if (IspDebugAdmits(context.trace, 3)) {
        char prefix[kDumpPrefixChars];
        std::snprintf(prefix, sizeof prefix, "Answer(Length=%ld): ", static_cast<long>(received));
        IspDebugDump(context.trace, 3, buffer, received, prefix);
    }
}

bool IspCommand(IspContext& context, const char* command, char* answer, size_t answerSize) {
    // The boot loader echoes the command line, then answers with one status line.
    static constexpr char kSuccess[] = "0\r\n";
    if (answerSize < 2) {
        return false;  // no room for an answer and its terminator
    }
    IspSend(context, command);
    size_t received = 0;
    IspReceive(context, answer, answerSize - 1, received, kCommandLines, kIspCommandBudget);
    size_t echoLength = std::strlen(command);
    return received == echoLength + std::strlen(kSuccess) &&
           std::memcmp(answer, command, echoLength) == 0 &&
           std::strcmp(answer + echoLength, kSuccess) == 0;
}

namespace {

// The most one read of a stream takes.
constexpr size_t kStreamReadBytes = 256;

// One read, waiting at most until the deadline, its bytes compared in order with what is
// expected. Returns the count read.
size_t ReadAndCompare(IspContext& context, IspEchoCheck& check, const platform::Deadline& until) {
    char chunk[kStreamReadBytes];
    size_t got = 0;
    IspRead(context, chunk, sizeof chunk, got, until);
    for (size_t i = 0; i < got; ++i) {
        size_t at = check.received.size() + i;
        if (check.differs || at >= check.expected.size() || chunk[i] != check.expected[at]) {
            check.differs = true;
        } else {
            ++check.matched;
        }
    }
    check.received.append(chunk, got);
    if (got > 0) {
        check.lastByte = platform::MonotonicClock::now();
    }
    return got;
}

bool StreamOver(const IspContext& context, const IspEchoCheck& check) {
    return check.differs || context.writeFailed || context.port.Gone();
}

// What is still to come of a stream cannot arrive faster than the line carries it, except
// for what a USB-serial bridge already holds and may hand over at once (a packet of 64
// bytes at most). So once bytes have come, the wait for the rest sleeps through the line
// time of all but that much: one wake-up per stretch of the stream instead of one per
// byte or packet, never later than the bytes can come, and never past the deadline or
// (while waits watch it) a cancel.
constexpr size_t kBridgePacketBytes = 64;

void SleepWhileTheLineCatchesUp(const IspContext& context, const IspEchoCheck& check,
                                const platform::Deadline& until) {
    size_t toCome = check.Outstanding();
    if (toCome <= kBridgePacketBytes) {
        return;
    }
    SleepFor(context,
             std::min(IspLineTime(context, toCome - kBridgePacketBytes), until.Remaining()));
}

// The stream's wait ends after `silence` without a byte, and in any case by its start
// plus silence plus the line time of all it expects back.
platform::Deadline StreamDeadline(const IspEchoCheck& check, std::chrono::milliseconds silence) {
    auto quiet = std::max(check.started, check.lastByte) + silence;
    return platform::Deadline::At(std::min(quiet, check.started + silence + check.lineTime));
}

}  // namespace

void IspStreamWrite(IspContext& context, const std::string& text, const std::string& answer,
                    IspEchoCheck& check) {
    if (check.started == platform::MonotonicClock::time_point{}) {
        check.started = platform::MonotonicClock::now();
    }
    check.expected += answer;
    check.lineTime += IspLineTime(context, answer.size());
    if (StreamOver(context, check)) {
        return;
    }
    IspWrite(context, text.data(), text.size());
    ReadAndCompare(context, check, platform::Deadline(platform::MonotonicClock::duration::zero()));
}

void IspStreamFinish(IspContext& context, IspEchoCheck& check, std::chrono::milliseconds silence) {
    // What has already come is taken even when the time is up.
    for (;;) {
        const platform::Deadline until = StreamDeadline(check, silence);
        if (check.matched == check.expected.size() || StreamOver(context, check)) {
            break;
        }
        size_t got = ReadAndCompare(context, check, until);
        if (got == 0 && WaitOver(context, until)) {
            break;
        }
        // A read that filled its chunk may have left more behind: only a read that took
        // what there was lets the line catch up.
        if (got > 0 && got < kStreamReadBytes) {
            SleepWhileTheLineCatchesUp(context, check, until);
        }
    }
    if (IspDebugAdmits(context.trace, 3)) {
        char prefix[kDumpPrefixChars];
        std::snprintf(prefix, sizeof prefix,
                      "Answer(Length=%ld): ", static_cast<long>(check.received.size()));
        IspDebugDump(context.trace, 3, check.received.data(), check.received.size(), prefix);
    }
}

void IspSetControlLines(IspContext& context, int dtr, int rts) {
    context.port.SetDtr(dtr != 0);
    context.port.SetRts(rts != 0);
    IspDebugPrint(context, 3, "DTR (%d), RTS (%d)\n", dtr, rts);
}

void IspResetToIsp(IspContext& context) {
    if (!context.controlLines) {
        return;
    }
    IspSetControlLines(context, 1, 1);
    std::this_thread::sleep_for(kIspResetHold);
    IspPurge(context);
    std::this_thread::sleep_for(kIspResetPurgeSettle);
    IspSetControlLines(context, 0, 1);
    std::this_thread::sleep_for(kIspResetBootRequest);
    IspSetControlLines(context, 0, 0);
}

void IspPurge(IspContext& context) {
    context.port.Purge();
}

int64_t IspTimeNow() {
    return static_cast<int64_t>(platform::MonotonicSeconds());
}
