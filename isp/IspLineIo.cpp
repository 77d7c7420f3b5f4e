#include "isp/IspLineIo.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "isp/IspTiming.h"
#include "platform/Deadline.h"
#include "platform/DebugOutput.h"

namespace {

// The longest formatted debug message, in characters; longer text is cut.
constexpr size_t kDebugMessageChars = 259;
// The prefix of a dump is formatted into this many characters.
constexpr size_t kDumpPrefixChars = 32;
constexpr int kWriteTimeoutMs = static_cast<int>(kIspWriteTimeout.count());
constexpr int kReadWaitMs = static_cast<int>(kIspReadWait.count());
// The reply of one command through IspCommand.
constexpr int kCommandLines = 2;

// The text with the port tag in front of every line it begins.
std::string Tagged(const IspTrace& trace, const char* text) {
    const std::string tag = trace.portTag + ": ";
    std::string tagged;
    bool lineStart = trace.atLineStart;
    for (const char* c = text; *c != '\0'; ++c) {
        if (lineStart) {
            tagged += tag;
            lineStart = false;
        }
        tagged += *c;
        lineStart = *c == '\n';
    }
    return tagged;
}

void Emit(IspTrace& trace, const char* text) {
    std::string message = trace.portTag.empty() ? std::string(text) : Tagged(trace, text);
    if (*text != '\0') {
        trace.atLineStart = text[std::strlen(text) - 1] == '\n';
    }
    if (trace.sink) {
        trace.sink(message);
    } else {
        platform::DebugOutput(message);
    }
}

void DebugPrintV(IspTrace& trace, int level, const char* format, va_list args) {
    if (!IspDebugAdmits(trace, level)) {
        return;
    }
    char message[kDebugMessageChars + 1];
    std::vsnprintf(message, sizeof message, format, args);
    Emit(trace, message);
}

}  // namespace

bool IspDebugAdmits(const IspTrace& trace, int level) {
    bool listened = trace.sink ? true : platform::DebugOutputEnabled();
    return (level <= trace.level || level <= trace.floor) && listened;
}

void IspDebugPrint(IspTrace& trace, int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    DebugPrintV(trace, level, format, args);
    va_end(args);
}

void IspDebugPrint(IspContext& context, int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    DebugPrintV(context.trace, level, format, args);
    va_end(args);
}

void IspDebugDump(IspTrace& trace, int level, const void* bytes, size_t count, const char* prefix) {
    if (!IspDebugAdmits(trace, level)) {
        return;
    }
    Emit(trace, prefix);
    Emit(trace, "'");
    const auto* data = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < count; ++i) {
        char piece[16];
        if (data[i] >= 0x20 && data[i] <= 0x7E) {
            std::snprintf(piece, sizeof piece, "%c (%02X)", data[i], data[i]);
        } else {
            std::snprintf(piece, sizeof piece, "(%02X)", data[i]);
        }
        Emit(trace, piece);
    }
    Emit(trace, "'\n");
}

int IspOpenPort(IspContext& context) {
    if (!context.port.Open(context.portPath)) {
        IspDebugPrint(context, 1, "Can't _open COM-Port %s ! - Error: %ld\n",
                      context.portPath.c_str(), static_cast<long>(context.port.LastError()));
        return kIspOpenFailed;
    }
    IspDebugPrint(context, 3, "COM-Port %s opened...\n", context.portPath.c_str());
    // The system raises DTR and RTS when a tty opens. On the usual LPC2000 wiring they
    // drive the chip's reset and boot-select pins, so they are lowered at once and then
    // change only through IspSetControlLines; closing leaves them low.
    IspSetControlLines(context, 0, 0);
    // 8N1, raw, no flow control of any kind, no NUL discarding. The 1 ms read time-out
    // is applied on every read (IspRead).
    if (!context.port.Configure(context.baudRate)) {
        IspDebugPrint(context, 1, "Can't set baudrate %d ! - Error: %ld", context.baudRate,
                      static_cast<long>(context.port.LastError()));
        return kIspOpenNotConfigured;
    }
    // Every exchange waits for the chip's answer, and a USB-serial bridge holds received
    // bytes until its latency timer runs out (16 ms on common adapters): asked for, the
    // driver's low-latency mode makes that 1 ms for the session (given back at close).
    // Not every driver has it; the run goes on without it.
    if (!context.port.SetLowLatency(true)) {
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
}

void IspSend(IspContext& context, const char* text) {
    IspWrite(context, text, std::strlen(text));
}

void IspRead(IspContext& context, void* buffer, size_t sizeWanted, size_t& countRead) {
    auto started = platform::MonotonicClock::now();
    long got = context.port.IsOpen() ? context.port.Read(buffer, sizeWanted, kReadWaitMs) : -1;
    countRead = got > 0 ? static_cast<size_t>(got) : 0;
    if (got == 0) {
        // A wait cut short (a signal, a wake-up with nothing to read) still costs its
        // millisecond. A failed read does not wait: the device is gone or broken.
        std::this_thread::sleep_until(started + kIspReadWait);
    }
    if (IspDebugAdmits(context.trace, 5)) {
        char prefix[kDumpPrefixChars];
        std::snprintf(prefix, sizeof prefix, "Read(Length=%ld): ", static_cast<long>(countRead));
        IspDebugDump(context.trace, 5, buffer, countRead, prefix);
    }
    if (countRead == 0) {
        IspBudgetTick(context);
    }
}

void IspBudgetSet(IspContext& context, uint32_t units) {
    context.readBudget = units;
}

void IspBudgetTick(IspContext& context) {
    context.readBudget = context.readBudget > 1 ? context.readBudget - 1 : 0;
}

bool IspBudgetExpired(const IspContext& context) {
    return context.readBudget == 0;
}

void IspReceive(IspContext& context, char* buffer, size_t bufferSize, size_t& received,
                int linesWanted, uint32_t budget) {
    IspBudgetSet(context, budget);
    received = 0;
    if (bufferSize == 0) {
        return;
    }
    int lines = 0;
    bool highByte = false;
    // When what should have been answered never went out whole there is nothing to wait
    // for: the exchange ends unanswered at once.
    bool reading = !context.writeFailed;
    while (reading) {
        size_t got = 0;
        IspRead(context, buffer + received, bufferSize - 1 - received, got);
        for (size_t i = received; i < received + got; ++i) {
            auto byte = static_cast<uint8_t>(buffer[i]);
            if (byte == '\n') {
                ++lines;
            } else if (byte & 0x80) {
                highByte = true;
            }
        }
        received += got;
        // A device that has gone answers nothing more: no use spending the budget on it.
        reading = received < bufferSize - 1 && !IspBudgetExpired(context) && lines < linesWanted &&
                  !highByte && !context.port.Gone();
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
    IspReceive(context, answer, answerSize - 1, received, kCommandLines,
               IspBudgetReads(kIspCommandBudget));
    size_t echoLength = std::strlen(command);
    return received == echoLength + std::strlen(kSuccess) &&
           std::memcmp(answer, command, echoLength) == 0 &&
           std::strcmp(answer + echoLength, kSuccess) == 0;
}

namespace {

// The most one read of a stream takes.
constexpr size_t kStreamReadBytes = 256;

// One read (waiting at most about 1 ms), its bytes compared in order with what is
// expected. Returns the count read.
size_t ReadAndCompare(IspContext& context, IspEchoCheck& check) {
    char chunk[kStreamReadBytes];
    size_t got = 0;
    IspRead(context, chunk, sizeof chunk, got);
    for (size_t i = 0; i < got; ++i) {
        size_t at = check.received.size() + i;
        if (check.differs || at >= check.expected.size() || chunk[i] != check.expected[at]) {
            check.differs = true;
        } else {
            ++check.matched;
        }
    }
    check.received.append(chunk, got);
    return got;
}

bool StreamOver(const IspContext& context, const IspEchoCheck& check) {
    return check.differs || context.writeFailed || context.port.Gone();
}

// What is still to come of a stream cannot arrive faster than the line carries it, except
// for what a USB-serial bridge already holds and may hand over at once (a packet of 64
// bytes at most). So the wait for the rest begins with a sleep through the line time of
// all but that much: one wake-up per stretch of the stream instead of one per byte or
// packet, and never later than the bytes can come.
constexpr size_t kBridgePacketBytes = 64;
constexpr double kBitsPerCharacter = 10;

void SleepWhileTheLineCatchesUp(const IspContext& context, const IspEchoCheck& check) {
    size_t toCome = check.expected.size() - std::min(check.expected.size(), check.received.size());
    if (toCome <= kBridgePacketBytes || context.baudRate <= 0) {
        return;
    }
    double seconds =
        static_cast<double>(toCome - kBridgePacketBytes) * kBitsPerCharacter / context.baudRate;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace

void IspStreamWrite(IspContext& context, const std::string& text, const std::string& answer,
                    IspEchoCheck& check) {
    check.expected += answer;
    if (StreamOver(context, check)) {
        return;
    }
    IspWrite(context, text.data(), text.size());
    ReadAndCompare(context, check);
}

void IspStreamFinish(IspContext& context, IspEchoCheck& check, uint32_t budget) {
    IspBudgetSet(context, budget);
    while (check.matched < check.expected.size() && !StreamOver(context, check) &&
           !IspBudgetExpired(context)) {
        size_t got = ReadAndCompare(context, check);
        if (got > 0) {
            IspBudgetSet(context, budget);
        }
        // A read that filled its chunk may have left more behind: only a port read empty
        // tells that the rest is still on its way.
        if (got < kStreamReadBytes) {
            SleepWhileTheLineCatchesUp(context, check);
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
