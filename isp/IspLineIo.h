#pragma once
// The layer between the ISP programmer and the serial port to the instrument's
// microcontroller: open and configure, write texts, receive boot-loader answers
// counted in lines and bounded by a deadline in time, run one command against its
// status reply, drive DTR/RTS, purge and the seconds clock. Every wait has a deadline
// on the monotonic clock, computed once; each read beneath it gets only what remains,
// and wakes as soon as bytes come. The level-gated debug output it writes to is
// isp/IspDebug.h, included here for its callers.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "isp/IspContext.h"
#include "isp/IspDebug.h"
#include "platform/Deadline.h"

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
// One read of at most sizeWanted bytes: returns as soon as data is there, otherwise when
// the deadline has passed, or (while waits watch it) within kIspCancelPoll of a cancel,
// with nothing. A failed read returns at once with nothing.
void IspRead(IspContext& context, void* buffer, size_t sizeWanted, size_t& countRead,
             const platform::Deadline& until);
// True when the caller has cancelled and waits are to end on it.
bool IspWaitCancelled(const IspContext& context);
// Sleeps for the duration; a cancel ends the sleep early (within kIspCancelPoll).
void IspPause(IspContext& context, std::chrono::milliseconds duration);

// Receives an answer into buffer (of bufferSize bytes) until linesWanted line feeds
// have come, the buffer holds bufferSize - 1 bytes, a byte 0x80..0xFF came, the device
// has gone, the caller cancelled, or limit has passed since the receive began. A NUL
// always follows the received bytes.
void IspReceive(IspContext& context, char* buffer, size_t bufferSize, size_t& received,
                int linesWanted, std::chrono::milliseconds limit);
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
    // When the stream began and when its last byte came back; the line time of all that
    // is expected back. Set by IspStreamWrite.
    platform::MonotonicClock::time_point started{};
    platform::MonotonicClock::time_point lastByte{};
    platform::MonotonicClock::duration lineTime{};

    bool Complete() const { return !differs && matched == expected.size(); }
    size_t Outstanding() const {
        return expected.size() - std::min(expected.size(), received.size());
    }
};

// Writes text, expecting answer back, then compares what has come back meanwhile (a
// read that does not wait): the next text may follow without waiting for it. Nothing is
// written once a byte has differed.
void IspStreamWrite(IspContext& context, const std::string& text, const std::string& answer,
                    IspEchoCheck& check);
// Reads until the whole expected answer has come, a byte differs, the device is gone,
// the caller cancelled, or the line has been silent for `silence` since the stream began
// or its last byte came. However the bytes trickle, the wait ends by the stream's start
// plus silence plus the line time of all it expects. Dumps what came at level 3 with the
// prefix "Answer(Length=%ld): ".
void IspStreamFinish(IspContext& context, IspEchoCheck& check, std::chrono::milliseconds silence);
// The time the line takes to carry count characters (8N1: ten bits each) at the run's
// baud rate.
platform::MonotonicClock::duration IspLineTime(const IspContext& context, size_t count);

void IspSetControlLines(IspContext& context, int dtr, int rts);
// The DTR/RTS reset pulse into the chip's boot loader; nothing while controlLines is 0.
void IspResetToIsp(IspContext& context);
void IspPurge(IspContext& context);
// Whole seconds on the monotonic clock, for the durations the download reports and
// the watchdog arithmetic: a step of the wall clock does not bend them.
int64_t IspTimeNow();
