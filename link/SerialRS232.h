#pragma once
// The transport for a serial port (the instrument's USB virtual COM port): exclusive
// open, 8N1 at the requested rate with DTR and RTS raised, reads that return at once
// with what is buffered, byte-wise writes with a bounded wait.

#include <string>

#include "link/SerialBase.h"
#include "platform/SerialDevice.h"

class CSerialRS232 : public CSerialBase {
public:
    CSerialRS232();
    ~CSerialRS232() override;

    // A number is the port's number in the port catalog (platform::ListPorts).
    bool Open(int port, int baud) override;
    // A device path is used as it is.
    bool OpenDevice(const std::string& path, int baud) override;
    // A serial transport cannot open a TCP link.
    bool OpenNet(const std::string& host, int port) override;
    bool Close() override;
    int GetPortNumber() override;
    int Read(void* buffer, int maxCount, int timeoutMs) override;
    std::string ReadLine(int timeoutMs) override;
    ReplyLine ReadReplyLine(int timeoutMs) override;
    int Write(const void* data, int count) override;
    bool WriteByte(unsigned char byte) override;
    int GetInputCount() override;
    void Purge() override;

private:
    bool IsPortOpen() const;
    bool ApplySettings(int baud);
    // A device that has disappeared closes the transport, as an access-denied status
    // query does on the instrument's original platform.
    void CloseIfGone();
    // ReadLine's read: waits at most waitMs for the first byte; -1 when the port is
    // closed or failed.
    int ReadWithin(char* buffer, int size, int waitMs);
    // Writes one byte, waiting at most timeoutMs for the device to take it.
    bool PutByte(unsigned char byte, int timeoutMs);

    int m_nPort = 0;
    platform::SerialDevice m_hComm;
};
