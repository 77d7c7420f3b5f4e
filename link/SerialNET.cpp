#include "link/SerialNET.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "diag/EventLog.h"
#include "link/LineRule.h"
#include "link/LinkLog.h"
#include "link/LinkTiming.h"
#include "link/MessageSink.h"
#include "platform/Deadline.h"

namespace {

// Unit of ReadLine's polls and of Purge's discarding reads.
constexpr int kReadLineChunk = 256;
constexpr int kPurgeChunk = 512;

}  // namespace

CSerialNET::CSerialNET() {
    m_nLinkType = 2;
}

CSerialNET::~CSerialNET() {
    CSerialNET::Close();
}

bool CSerialNET::Open(int /*port*/, int /*baud*/) {
    return false;
}

bool CSerialNET::OpenDevice(const std::string& /*path*/, int /*baud*/) {
    return false;
}

// Counts as open as soon as the connection has been started: whether it comes up shows
// only when the socket is written.
bool CSerialNET::OpenNet(const std::string& host, int port) {
    m_strHost = host;
    m_nHostPort = port;
    if (!platform::StartSockets()) {
        ShowLinkMessage(m_pMessageSink, "Sockets Could Not Be Initialized");
        return false;
    }
    if (!m_socket.Create()) {
        ShowLinkMessage(m_pMessageSink, "Unable to create TCP/IP socket");
        return false;
    }
    m_socket.AsyncSelect(CSerialSocket::kConnect | CSerialSocket::kClose);
    m_socket.Connect(host, port);
    LogMessage(ZANFER_SOURCE_LOCATION, ccComm, kLinkLogLevel, "NET port %s:%d opened (err=%d)\n",
               host.c_str(), port, m_socket.GetLastError());
    m_bOpen = true;
    return true;
}

bool CSerialNET::Close() {
    if (m_bOpen) {
        LogMessage(ZANFER_SOURCE_LOCATION, ccComm, kLinkLogLevel, "NET port closed.\r\n");
    }
    m_strHost.clear();
    m_nHostPort = 0;
    m_bOpen = false;
    m_socket.Close();
    return true;
}

int CSerialNET::Read(void* buffer, int maxCount, int timeoutMs) {
    if (!m_bOpen || maxCount <= 0) {
        return 0;
    }
    int waiting = 0;
    if (timeoutMs > 0 && m_socket.BytesAvailable(waiting) && waiting == 0) {
        m_socket.WaitReadable(platform::Deadline(std::chrono::milliseconds(timeoutMs)));
    }
    long got = m_socket.Receive(buffer, static_cast<std::size_t>(maxCount));
    return got > 0 ? static_cast<int>(got) : 0;
}

std::string CSerialNET::ReadLine(int timeoutMs) {
    return ReadReplyLine(timeoutMs).text;
}

ReplyLine CSerialNET::ReadReplyLine(int timeoutMs) {
    ReplyLine line;
    if (!m_bOpen) {
        return line;
    }
    line.text = ReadLineByRule(
        [this](char* buffer, int size, int waitMs) { return ReadWithin(buffer, size, waitMs); },
        kReadLineChunk, m_bLfEndsLine, timeoutMs, &line.ended);
    return line;
}

// A peer that closed, or a connection that broke, ends the line: nothing more can come.
int CSerialNET::ReadWithin(char* buffer, int size, int waitMs) {
    if (!m_bOpen) {
        return -1;
    }
    int waiting = 0;
    if (!m_socket.BytesAvailable(waiting)) {
        return -1;
    }
    if (waiting == 0 && waitMs > 0) {
        m_socket.WaitReadable(platform::Deadline(std::chrono::milliseconds(waitMs)));
    }
    long got = m_socket.Receive(buffer, static_cast<std::size_t>(size));
    if (got > 0) {
        return static_cast<int>(got);
    }
    if (got == 0 || !m_socket.LastErrorIsWouldBlock()) {
        return -1;
    }
    return 0;
}

int CSerialNET::Write(const void* data, int count) {
    if (!m_bOpen) {
        return 0;
    }
    const int size = count > 0 ? count : 0;  // the log prints exactly this many bytes
    const platform::Deadline connectWait(kNetConnectWait);
    for (;;) {
        long sent = m_socket.Send(data, static_cast<std::size_t>(size));
        if (sent >= 0) {
            return static_cast<int>(sent);
        }
        LogMessage(ZANFER_SOURCE_LOCATION, ccComm, kLinkLogLevel,
                   "****************************** Command FAIL: %.*s, err=%d\n", size,
                   static_cast<const char*>(data), m_socket.GetLastError());
        if (!m_socket.LastErrorIsNotConnected()) {
            return -1;
        }
        if (connectWait.Expired()) {
            Close();
            return 0;
        }
        std::this_thread::sleep_for(std::min<platform::MonotonicClock::duration>(
            kNetConnectRetryInterval, connectWait.Remaining()));
    }
}

bool CSerialNET::WriteByte(unsigned char byte) {
    return m_bOpen && m_socket.Send(&byte, 1) == 1;
}

int CSerialNET::GetInputCount() {
    int count = 0;
    if (!m_bOpen || !m_socket.BytesAvailable(count)) {
        return 0;
    }
    return count;
}

// Input only: what was handed to Write is already on its way. Only what waits when the
// purge starts is discarded, so that a peer that keeps sending cannot hold it.
void CSerialNET::Purge() {
    if (!m_bOpen) {
        return;
    }
    char discard[kPurgeChunk];
    for (int left = GetInputCount(); left > 0;) {
        int got = Read(discard, std::min(left, kPurgeChunk), 0);
        if (got <= 0) {
            return;
        }
        left -= got;
    }
}
