#pragma once
// The instrument link's facade: owns one transport at a time, chosen by the way it is
// opened, forwards every operation to it, and offers a lock for callers that share it
// between threads.

#include <memory>
#include <mutex>
#include <string>

#include "link/SerialBase.h"
#include "link/SerialNET.h"
#include "link/SerialRS232.h"

// Holds the facade's lock from CSerial::Lock until it is handed to CSerial::Unlock
// (or destroyed) on the thread that took it.
class CSerialLockToken {
public:
    explicit CSerialLockToken(std::recursive_mutex& mutex) : m_lock(mutex) {}

private:
    std::unique_lock<std::recursive_mutex> m_lock;
};

class CSerial : public CSerialBase {
public:
    CSerial() = default;
    ~CSerial() override;

    bool Open(int port, int baud) override;
    bool OpenDevice(const std::string& path, int baud) override;
    bool OpenNet(const std::string& host, int port) override;
    // The transport stays in place after Close; false without one.
    bool Close() override;
    int GetPortNumber() override;
    int GetLinkType() override;
    int Read(void* buffer, int maxCount, int timeoutMs) override;
    std::string ReadLine(int timeoutMs) override;
    ReplyLine ReadReplyLine(int timeoutMs) override;
    int Write(const void* data, int count) override;
    bool WriteByte(unsigned char byte) override;
    int GetInputCount() override;
    void Purge() override;
    // The whole exchange runs under the facade's lock.
    std::string Transact(const char* command, int timeoutMs) override;
    bool IsOpen() override;
    // Without a transport the value is not kept: each open starts with false.
    void SetLfEndsLine(bool lfEndsLine) override;
    bool GetLfEndsLine() override;
    // Kept for every transport the facade creates, and handed to the current one.
    void SetMessageSink(MessageSink* sink) override;
    // The current transport's; 0 without one.
    platform::SerialError GetOpenError() const override;

    // Waits without limit for the lock; the caller owns the token.
    virtual std::unique_ptr<CSerialLockToken> Lock();
    virtual void Unlock(std::unique_ptr<CSerialLockToken> token);
    virtual int LockedRead(void* buffer, int maxCount, int timeoutMs);
    virtual int LockedWriteString(const char* text);
    virtual int LockedWrite(const void* data, int count);
    virtual int LockedGetInputCount();

private:
    // Closes and destroys the current transport and makes the new one current.
    CSerialBase& Replace(std::unique_ptr<CSerialBase> link);

    std::unique_ptr<CSerialBase> m_pLink;
    std::recursive_mutex m_mutex;
};
