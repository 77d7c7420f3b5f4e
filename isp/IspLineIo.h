#pragma once
// The layer between the ISP programmer and the serial port to the instrument's
// microcontroller: open and configure, write texts, receive boot-loader answers
// counted in lines and bounded by an empty-read budget, run one command against its
// status reply, drive DTR/RTS, purge, the seconds clock, and the level-gated ISP
// debug output.

#include <cstddef>
#include <cstdint>
#include <string>

#include "isp/IspContext.h"

// Results of IspOpenPort.
inline constexpr int kIspOpenOk = 0;
inline constexpr int kIspOpenFailed = 2;         // the device did not open
inline constexpr int kIspOpenNotConfigured = 3;  // open, but the settings were refused

int IspOpenPort(IspContext& context);
void IspClosePort(IspContext& context);

// Dumps the bytes at level 4, then writes them all. Nothing happens on a closed port.
void IspWrite(IspContext& context, const void* bytes, size_t count);
// IspWrite of a NUL-terminated text, without the terminator.
void IspSend(IspContext& context, const char* text);
// One read of at most sizeWanted bytes that returns as soon as data is there or after
// about 1 ms with nothing; an empty (or failed) read costs one unit of the budget.
void IspRead(IspContext& context, void* buffer, size_t sizeWanted, size_t& countRead);

void IspBudgetSet(IspContext& context, uint32_t units);
void IspBudgetTick(IspContext& context);
bool IspBudgetExpired(const IspContext& context);

// Receives an answer into buffer (of bufferSize bytes) until linesWanted line feeds
// have come, the buffer holds bufferSize - 1 bytes, a byte 0x80..0xFF came, or budget
// empty reads have passed. A NUL always follows the received bytes.
void IspReceive(IspContext& context, char* buffer, size_t bufferSize, size_t& received,
                int linesWanted, uint32_t budget);
// Sends command and accepts only its echo followed by "0\r\n"; the reply stays in
// answer (of answerSize bytes) for the caller to read a status from.
bool IspCommand(IspContext& context, const char* command, char* answer, size_t answerSize);

// An answer known byte for byte before it comes: the echoes of the lines of a stream,
// and what the chip answers at its end.
struct IspEchoCheck {
    std::string expected;  // everything the chip should send back, in order
    std::string received;  // what came back so far
    size_t matched = 0;    // leading bytes of received equal to expected
    bool differs = false;  // a byte differed from expected, or came beyond its end
    bool Complete() const { return !differs && matched == expected.size(); }
};

// Writes text, expecting answer back, then compares what has come back meanwhile (a
// read that waits at most about 1 ms): the next text may follow without waiting for it.
// Nothing is written once a byte has differed.
void IspStreamWrite(IspContext& context, const std::string& text, const std::string& answer,
                    IspEchoCheck& check);
// Reads until the whole expected answer has come, a byte differs, the device is gone,
// or budget empty reads have passed without a byte (the budget starts again with each
// byte: the stream is bounded by silence, as each line of stop-and-wait is). Dumps what
// came at level 3 with the prefix "Answer(Length=%ld): ".
void IspStreamFinish(IspContext& context, IspEchoCheck& check, uint32_t budget);

void IspSetControlLines(IspContext& context, int dtr, int rts);
// The DTR/RTS reset pulse into the chip's boot loader; nothing while controlLines is 0.
void IspResetToIsp(IspContext& context);
void IspPurge(IspContext& context);
// Whole seconds on the monotonic clock, for the durations the download reports and
// the watchdog arithmetic: a step of the wall clock does not bend them.
int64_t IspTimeNow();

// Whether the run's trace admits a message of this level (at or below its level or its
// floor) and anyone receives it, so callers can skip formatting text nobody will see.
bool IspDebugAdmits(const IspTrace& trace, int level);
// Formats (printf conventions, at most 259 characters) and emits one debug message to
// the run's trace.
void IspDebugPrint(IspTrace& trace, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void IspDebugPrint(IspContext& context, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Emits prefix, a quote, one piece per byte ("%c (%02X)" when printable, else
// "(%02X)") and a closing quote with a line end; each piece is one message.
void IspDebugDump(IspTrace& trace, int level, const void* bytes, size_t count, const char* prefix);
