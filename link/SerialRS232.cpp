#include "link/SerialRS232.h"

#include <algorithm>
#include <vector>

#include "diag/EventLog.h"
#include "link/LineRule.h"
#include "link/LinkLog.h"
#include "link/LinkTiming.h"
#include "platform/Deadline.h"
#include "platform/PortCatalog.h"

namespace {

constexpr int kWriteByteTimeoutMs = static_cast<int>(kSerialWriteByteTimeout.count());

}  // namespace

CSerialRS232::CSerialRS232() {
    m_nLinkType = 1;
}

CSerialRS232::~CSerialRS232() {
    CSerialRS232::Close();
}

bool CSerialRS232::IsPortOpen() const {
    return m_bOpen && m_hComm.IsOpen();
}

bool CSerialRS232::Open(int port, int baud) {
    m_nPort = port;
    m_openError = {};
    const std::vector<platform::PortInfo> catalog = platform::ListPorts();
    const platform::PortInfo* info = platform::FindPortNumber(catalog, port);
    return info != nullptr && OpenDevice(info->devicePath, baud);
}

bool CSerialRS232::OpenDevice(const std::string& path, int baud) {
    if (IsPortOpen()) {
        return true;
    }
    if (baud == 0) {
        baud = kInstrumentBaud;
    }
    m_openError = {};
    if (!m_hComm.Open(path)) {
        m_openError = m_hComm.LastError();
        return false;
    }
    if (!ApplySettings(baud)) {
        m_openError = m_hComm.LastError();
        m_hComm.Close();
        return false;
    }
    m_bOpen = true;
    Purge();
    LogMessage(ZANFER_SOURCE_LOCATION, ccComm, kLinkLogLevel, "COM port %s opened at %d baud.\r\n",
               path.c_str(), baud);
    return true;
}

// 8N1 raw at the rate, no flow control of any kind, and DTR and RTS raised for as long
// as the port stays open.
bool CSerialRS232::ApplySettings(int baud) {
    return m_hComm.Configure(baud) && m_hComm.SetDtr(true) && m_hComm.SetRts(true);
}

bool CSerialRS232::OpenNet(const std::string& /*host*/, int /*port*/) {
    return false;
}

bool CSerialRS232::Close() {
    if (!IsPortOpen()) {
        return true;
    }
    m_hComm.Close();
    m_bOpen = false;
    m_nPort = 0;
    LogMessage(ZANFER_SOURCE_LOCATION, ccComm, kLinkLogLevel, "COM port closed.\r\n");
    return true;
}

void CSerialRS232::CloseIfGone() {
    if (m_hComm.Gone()) {
        Close();
    }
}

int CSerialRS232::GetPortNumber() {
    return m_nPort;
}

// Returns at once with what is buffered; the time-out only bounds the read of bytes
// already known to be waiting.
int CSerialRS232::Read(void* buffer, int maxCount, int timeoutMs) {
    if (!IsPortOpen()) {
        return 0;
    }
    int waiting = m_hComm.BytesWaiting();
    if (waiting < 0) {
        CloseIfGone();
        return 0;
    }
    if (waiting == 0 || maxCount <= 0) {
        return 0;
    }
    long got =
        m_hComm.Read(buffer, static_cast<std::size_t>(std::min(maxCount, waiting)), timeoutMs);
    if (got < 0) {
        CloseIfGone();
        return 0;
    }
    return static_cast<int>(got);
}

// One byte per read, so a line feed after the carriage return stays in the queue. Each
// read waits on the device for what remains of the line's time and returns with the
// first byte that comes.
std::string CSerialRS232::ReadLine(int timeoutMs) {
    return ReadReplyLine(timeoutMs).text;
}

ReplyLine CSerialRS232::ReadReplyLine(int timeoutMs) {
    ReplyLine line;
    line.text = ReadLineByRule(
        [this](char* buffer, int size, int waitMs) { return ReadWithin(buffer, size, waitMs); }, 1,
        m_bLfEndsLine, timeoutMs, &line.ended);
    return line;
}

int CSerialRS232::ReadWithin(char* buffer, int size, int waitMs) {
    if (!IsPortOpen()) {
        return -1;
    }
    long got = m_hComm.Read(buffer, static_cast<std::size_t>(size), waitMs);
    if (got < 0) {
        CloseIfGone();
        return -1;
    }
    return static_cast<int>(got);
}

// Every byte is offered in turn; the count given is returned while the port was open at
// the start, whatever became of each byte. Once the whole write's time is spent, the
// bytes left are offered without waiting.
int CSerialRS232::Write(const void* data, int count) {
    if (!IsPortOpen() || count <= 0) {
        return 0;
    }
    const platform::Deadline whole(kSerialWriteTimeout);
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (int i = 0; i < count; ++i) {
        PutByte(bytes[i], whole.RemainingMs(kSerialWriteByteTimeout));
    }
    return count;
}

bool CSerialRS232::WriteByte(unsigned char byte) {
    return PutByte(byte, kWriteByteTimeoutMs);
}

bool CSerialRS232::PutByte(unsigned char byte, int timeoutMs) {
    long put = m_hComm.Write(&byte, 1, timeoutMs);
    if (put == 1) {
        return true;
    }
    if (put < 0) {
        CloseIfGone();
    }
    return false;
}

int CSerialRS232::GetInputCount() {
    if (!IsPortOpen()) {
        return 0;
    }
    int waiting = m_hComm.BytesWaiting();
    return waiting > 0 ? waiting : 0;
}

// Input only: a write here returns once the bytes are queued, before the far side has
// taken them, so clearing the output queue would drop the command written just before.
void CSerialRS232::Purge() {
    if (IsPortOpen()) {
        m_hComm.PurgeInput();
    }
}
