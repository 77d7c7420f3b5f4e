#pragma once
// The transport for a TCP connection, and the socket under it. The connection is
// started without waiting; whether it came up shows only when the socket is written.

#include <cstddef>
#include <string>

#include "link/SerialBase.h"
#include "platform/TcpSocket.h"

// A non-blocking TCP client socket. Its notification handlers only trace; they are
// called when one of the socket's own operations notices the event, and only for the
// events selected with AsyncSelect.
class CSerialSocket {
public:
    // Event bits for AsyncSelect.
    static constexpr int kReceive = 0x01;
    static constexpr int kSend = 0x02;
    static constexpr int kOutOfBandData = 0x04;
    static constexpr int kAccept = 0x08;
    static constexpr int kConnect = 0x10;
    static constexpr int kClose = 0x20;
    static constexpr int kAllEvents = 0x3F;

    CSerialSocket() = default;
    CSerialSocket(const CSerialSocket&) = delete;
    CSerialSocket& operator=(const CSerialSocket&) = delete;
    virtual ~CSerialSocket();

    virtual void OnReceive(int errorCode);
    virtual void OnSend(int errorCode);
    virtual void OnOutOfBandData(int errorCode);
    virtual void OnAccept(int errorCode);
    virtual void OnConnect(int errorCode);
    virtual void OnClose(int errorCode);

    // A non-blocking IPv4 stream socket; false (GetLastError tells why) on failure.
    bool Create();
    void AsyncSelect(int events) { m_events = events; }
    // Resolves the host (dotted address or name) and starts the connection without
    // waiting. True when it completed at once; false otherwise, also while it is still
    // in progress (GetLastError then reports EINPROGRESS).
    bool Connect(const std::string& host, int port);
    // Without waiting: the count, or -1 with GetLastError set (also when nothing waits).
    long Send(const void* data, std::size_t size);
    long Receive(void* buffer, std::size_t size);
    // Bytes a Receive would return at once; false when the query fails.
    bool BytesAvailable(int& count);
    // Waits until the deadline at most for data (or the peer's closing); true when it came.
    bool WaitReadable(const platform::Deadline& until) { return m_socket.WaitReadable(until); }
    void Close();
    // The system's code of the last failure, as the log lines print it; 0 for none.
    int GetLastError() const { return m_socket.LastError().value(); }
    // True when the last failure only means that nothing can be received now.
    bool LastErrorIsWouldBlock() const {
        return platform::TcpSocket::IsWouldBlockError(m_socket.LastError());
    }
    // True when the last send's failure means that the connection does not exist (yet).
    bool LastErrorIsNotConnected() const;

private:
    void Notify(int event, int errorCode);
    void CheckEvents();
    bool NoteConnectOutcome(const platform::TcpSocketState& state);

    platform::TcpSocket m_socket;
    int m_events = kAllEvents;
    // What has already been told, so that each event is told once when it happens.
    bool m_connectSeen = false;
    bool m_connected = false;
    bool m_closeSeen = false;
    bool m_readableSeen = false;
    bool m_urgentSeen = false;
};

class CSerialNET : public CSerialBase {
public:
    CSerialNET();
    ~CSerialNET() override;

    // A network transport cannot open a COM port.
    bool Open(int port, int baud) override;
    bool OpenDevice(const std::string& path, int baud) override;
    bool OpenNet(const std::string& host, int port) override;
    bool Close() override;
    // Waits at most timeoutMs for the first byte when none is there yet.
    int Read(void* buffer, int maxCount, int timeoutMs) override;
    // The rest of a received chunk after the terminator is discarded.
    std::string ReadLine(int timeoutMs) override;
    ReplyLine ReadReplyLine(int timeoutMs) override;
    // Retried every 100 ms for about a second while the connection is not made, then
    // the transport closes itself and 0 is returned; other send errors return -1.
    int Write(const void* data, int count) override;
    bool WriteByte(unsigned char byte) override;
    int GetInputCount() override;
    void Purge() override;

private:
    // ReadLine's read: waits at most waitMs for the first byte; -1 when the link is
    // closed, the peer has closed or the connection failed.
    int ReadWithin(char* buffer, int size, int waitMs);

    std::string m_strHost;
    int m_nHostPort = 0;
    CSerialSocket m_socket;
};
