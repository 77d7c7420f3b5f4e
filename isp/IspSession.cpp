/*
 * Keeps the boot loader's last answer in one buffer that the exchanges fill and the status checks
 * read. Receive starts an answer, and ReceiveMore and ReadMore append to it at m_received. Refused
 * parses whatever the buffer still holds, so it has to come before the next exchange.
 */
#include "isp/IspSession.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "isp/IspLineIo.h"

void IspSession::ClearReply() {
    // m_received stays as it was, so until the next Receive, Reply() spans that many NUL bytes.
    std::memset(m_reply, 0, sizeof m_reply);
}

void IspSession::Receive(int linesWanted, std::chrono::milliseconds limit) {
    IspReceive(context, m_reply, kReceiveSize, m_received, linesWanted, limit);
}

void IspSession::ReceiveMore(int linesWanted, std::chrono::milliseconds limit) {
    size_t more = 0;
    IspReceive(context, m_reply + m_received, kReceiveSize - m_received, more, linesWanted, limit);
    m_received += more;
}

bool IspSession::ReadMore(const platform::Deadline& until) {
    // A full buffer gives false just as silence does; ReplyFull tells the two apart.
    if (m_received >= kReceiveSize) {
        return false;
    }
    size_t got = 0;
    IspRead(context, m_reply + m_received, kReceiveSize - m_received, got, until);
    m_received += got;
    // At most 1023 bytes are received, so the terminator still fits in the 1024.
    m_reply[m_received] = '\0';
    return got > 0;
}

bool IspSession::Command(const char* format, ...) {
    char command[64];
    va_list args;
    va_start(args, format);
    std::vsnprintf(command, sizeof command, format, args);
    va_end(args);
    // Fills m_reply without setting m_received: after a command, read ReplyText(), not Reply().
    return IspCommand(context, command, m_reply, sizeof m_reply);
}

// The status is read from the reply once for its text and once for the code.
Outcome IspSession::Refused(IspStep step) {
    IspStatusMessage(context.trace, IspParseStatus(context.trace, m_reply));
    return Outcome::Refused(step, IspParseStatus(context.trace, m_reply));
}

void IspSession::SendGo() {
    char command[32];
    // The address goes out in decimal: 0x40000000 becomes "G 1073741824 A".
    std::snprintf(command, sizeof command, "G %ld A\r\n", static_cast<long>(context.startAddress));
    IspSend(context, command);
}

Outcome IspSession::StartNewCode() {
    if (Command("G %ld A\r\n", static_cast<long>(context.startAddress))) {
        return Outcome::Success();
    }
    uint8_t status = IspParseStatus(context.trace, m_reply);
    // Command can fail on an answer that carries no refusal; only a nonzero status the chip really
    // sent counts as one.
    if (status == 0 || status == kIspNoStatus) {
        return Outcome::Success();
    }
    IspDebugPrint(context, 1, "Wrong answer on Go-Command\n");
    IspStatusMessage(context.trace, status);
    return Outcome::Refused(IspStep::Go, status);
}

Outcome IspSession::Cancel() {
    // No answer is awaited, so the outcome is Cancelled whatever the chip makes of the Go.
    SendGo();
    IspDebugPrint(context, 1, "Cancelling firmware update\n");
    return Outcome::Cancelled();
}
