/*
 * Forwards link operations to the one transport that the latest open created, and answers 0, false
 * or empty while there is none. An open that fails still leaves its new transport in place, so
 * GetOpenError can ask it for the reason. Only Lock, Transact and the Locked calls take the mutex;
 * the others run without it unless the caller holds a token.
 */
#include "link/Serial.h"

CSerial::~CSerial() {
    m_pLink.reset();
}

CSerialBase& CSerial::Replace(std::unique_ptr<CSerialBase> link) {
    m_pLink.reset();  // a transport that is still open closes and logs it
    m_pLink = std::move(link);
    // Set before the transport is opened, so that a socket failure during OpenNet already reaches
    // the owner's sink.
    m_pLink->SetMessageSink(m_pMessageSink);
    return *m_pLink;
}

bool CSerial::Open(int port, int baud) {
    CSerialBase& link = Replace(std::make_unique<CSerialRS232>());
    bool opened = link.Open(port, baud);
    m_bOpen = link.IsOpen();
    return opened;
}

bool CSerial::OpenDevice(const std::string& path, int baud) {
    CSerialBase& link = Replace(std::make_unique<CSerialRS232>());
    bool opened = link.OpenDevice(path, baud);
    m_bOpen = link.IsOpen();
    return opened;
}

bool CSerial::OpenNet(const std::string& host, int port) {
    CSerialBase& link = Replace(std::make_unique<CSerialNET>());
    bool opened = link.OpenNet(host, port);
    m_bOpen = link.IsOpen();
    return opened;
}

bool CSerial::Close() {
    m_bOpen = false;
    return m_pLink ? m_pLink->Close() : false;
}

platform::SerialError CSerial::GetOpenError() const {
    return m_pLink ? m_pLink->GetOpenError() : platform::SerialError{};
}

int CSerial::GetPortNumber() {
    return m_pLink ? m_pLink->GetPortNumber() : 0;
}

int CSerial::GetLinkType() {
    return m_pLink ? m_pLink->GetLinkType() : m_nLinkType;
}

int CSerial::Read(void* buffer, int maxCount, int timeoutMs) {
    return m_pLink ? m_pLink->Read(buffer, maxCount, timeoutMs) : 0;
}

std::string CSerial::ReadLine(int timeoutMs) {
    return m_pLink ? m_pLink->ReadLine(timeoutMs) : std::string();
}

ReplyLine CSerial::ReadReplyLine(int timeoutMs) {
    return m_pLink ? m_pLink->ReadReplyLine(timeoutMs) : ReplyLine{};
}

int CSerial::Write(const void* data, int count) {
    return m_pLink ? m_pLink->Write(data, count) : 0;
}

bool CSerial::WriteByte(unsigned char byte) {
    return m_pLink ? m_pLink->WriteByte(byte) : false;
}

int CSerial::GetInputCount() {
    return m_pLink ? m_pLink->GetInputCount() : 0;
}

void CSerial::Purge() {
    if (m_pLink) {
        m_pLink->Purge();
    }
}

std::string CSerial::Transact(const char* command, int timeoutMs) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The base version calls this object's Write and ReadLine, so both reach the transport under
    // one lock and no other Locked call comes between command and reply.
    return CSerialBase::Transact(command, timeoutMs);
}

bool CSerial::IsOpen() {
    // Asks the transport, not m_bOpen: a network write that gives up connecting closes its
    // transport, and the copy here would still be true.
    return m_pLink ? m_pLink->IsOpen() : false;
}

void CSerial::SetLfEndsLine(bool lfEndsLine) {
    if (m_pLink) {
        m_pLink->SetLfEndsLine(lfEndsLine);
    }
}

void CSerial::SetMessageSink(MessageSink* sink) {
    CSerialBase::SetMessageSink(sink);
    if (m_pLink) {
        m_pLink->SetMessageSink(sink);
    }
}

bool CSerial::GetLfEndsLine() {
    return m_pLink ? m_pLink->GetLfEndsLine() : false;
}

std::unique_ptr<CSerialLockToken> CSerial::Lock() {
    // The mutex is recursive, so the thread holding a token can still use Transact and the Locked
    // calls.
    return std::make_unique<CSerialLockToken>(m_mutex);
}

void CSerial::Unlock(std::unique_ptr<CSerialLockToken> token) {
    token.reset();
}

int CSerial::LockedRead(void* buffer, int maxCount, int timeoutMs) {
    // Held through the whole wait, so locked calls on other threads can be delayed by the
    // time-out.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return Read(buffer, maxCount, timeoutMs);
}

int CSerial::LockedWriteString(const char* text) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return WriteString(text);
}

int CSerial::LockedWrite(const void* data, int count) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return Write(data, count);
}

int CSerial::LockedGetInputCount() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return GetInputCount();
}
