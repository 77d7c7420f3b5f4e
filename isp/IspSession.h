#pragma once
// What the parts of one download share (isp/IspDownload.cpp): the run's context, the
// buffer of the chip's last answer, the exchanges that fill it, and what decides how a
// run that cannot go on ends (whether the chip takes commands, whether flash may have
// changed, whether a cancelled write is being finished). The handshake
// (isp/IspHandshake.h) and the flash writer (isp/IspFlashWriter.h) each work through
// one session.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "isp/IspContext.h"
#include "isp/IspStatus.h"
#include "outcome/Outcome.h"
#include "platform/Deadline.h"

class IspSession {
public:
    explicit IspSession(IspContext& runContext) : context(runContext) {}
    IspSession(const IspSession&) = delete;
    IspSession& operator=(const IspSession&) = delete;

    // What came of the last answer, and the same as a NUL-terminated text.
    std::string_view Reply() const { return {m_reply, m_received}; }
    const char* ReplyText() const { return m_reply; }
    bool ReplyIs(std::string_view expected) const { return Reply() == expected; }
    bool ReplyStartsWith(std::string_view prefix) const { return Reply().starts_with(prefix); }
    bool ReplyFull() const { return m_received >= kReceiveSize; }

    // Empties the buffer, every byte of it.
    void ClearReply();
    // Receives an answer of linesWanted lines into the empty buffer (IspReceive).
    void Receive(int linesWanted, std::chrono::milliseconds limit);
    // Receives more of an answer after what has come, until linesWanted line feeds more.
    void ReceiveMore(int linesWanted, std::chrono::milliseconds limit);
    // One read after what has come, until the deadline; whether bytes came.
    bool ReadMore(const platform::Deadline& until);
    // Formats and runs one command that answers with its echo and status 0 (IspCommand).
    bool Command(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The refusal of a step, with the status the last answer holds and its text.
    Outcome Refused(IspStep step);
    // The Go that starts the code at the image's start address; no answer is read.
    void SendGo();
    // The Go that ends a programmed run: the boot loader answers it with its echo and a
    // status before it jumps. A status other than 0 is a refusal (the unit stays in its
    // boot loader); an answer without a status leaves the Go as sent.
    Outcome StartNewCode();
    // A cancel lets the target leave the boot loader and run what its flash now holds.
    Outcome Cancel();

    IspContext& context;
    bool unlocked = false;      // the chip takes commands, a Go among them
    bool flashChanged = false;  // an erase may have been carried out
    bool finishing = false;     // a cancelled write to RAM is being brought to its end
    int64_t startTime = 0;      // the download's start, in IspTimeNow seconds

private:
    static constexpr size_t kReplyBufferSize = 1024;
    static constexpr size_t kReceiveSize = kReplyBufferSize - 1;  // every receive gets the most

    char m_reply[kReplyBufferSize] = {};
    size_t m_received = 0;
};
