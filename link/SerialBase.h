#pragma once
// The byte stream that carries the instrument's text command interface. Every
// transport (COM port, TCP) and the facade that owns one of them derive from it.
// The order of the virtual operations is fixed: callers and derived classes rely on it.

#include <string>

#include "platform/SerialError.h"

class MessageSink;

// One line as ReadLine reads it, and whether its terminator came: false when the time-out
// (or a link that failed) cut it off, so that more of it may still come.
struct ReplyLine {
    std::string text;
    bool ended = false;
};

class CSerialBase {
public:
    CSerialBase() = default;
    CSerialBase(const CSerialBase&) = delete;
    CSerialBase& operator=(const CSerialBase&) = delete;

    // Opens a COM port by number at a baud rate (0: the transport's default).
    virtual bool Open(int port, int baud) = 0;
    // Opens a serial device by its path.
    virtual bool OpenDevice(const std::string& path, int baud) = 0;
    // "COM:port:baud" or "TCP:host:port", optionally followed by a space and text that
    // is ignored; calls Open or OpenNet on this object.
    virtual bool OpenConnection(const std::string& connection);
    // Opens a TCP link to a host name or dotted address.
    virtual bool OpenNet(const std::string& host, int port) = 0;
    virtual bool Close() = 0;
    virtual int GetPortNumber();
    // 0 none, 1 serial port, 2 network.
    virtual int GetLinkType();
    // Returns the count read (0 when nothing or on failure).
    virtual int Read(void* buffer, int maxCount, int timeoutMs) = 0;
    // One line: up to a carriage return (or a line feed, when set), terminator consumed
    // and not stored. A line cut off by the time-out is returned as it is.
    virtual std::string ReadLine(int timeoutMs) = 0;
    virtual int Write(const void* data, int count) = 0;
    virtual bool WriteByte(unsigned char byte) = 0;
    // Writes the text without its terminating NUL.
    virtual int WriteString(const char* text);
    // Received bytes waiting to be read.
    virtual int GetInputCount() = 0;
    // Discards received input that is waiting (written output is left to go out).
    virtual void Purge() = 0;
    // Writes the command, then reads one line with the time-out.
    virtual std::string Transact(const char* command, int timeoutMs);
    virtual bool IsOpen();
    virtual void SetLfEndsLine(bool lfEndsLine);
    virtual bool GetLfEndsLine();

    // Declared after the operations so that their order above is the table order.
    virtual ~CSerialBase() = default;

    // ReadLine, telling also whether the line ended or was cut off.
    virtual ReplyLine ReadReplyLine(int timeoutMs) = 0;

    // Where this link shows messages to the user; the owner's sink, which must outlive
    // the link. Without one (the default) they go to DebugOutput.
    virtual void SetMessageSink(MessageSink* sink) { m_pMessageSink = sink; }
    MessageSink* GetMessageSink() const { return m_pMessageSink; }
    // Why the last open failed, as the serial device sorted it (held by another program,
    // denied to this user, gone, other) with the system's own code. None after an open
    // that succeeded, or that failed without a system error.
    virtual platform::SerialError GetOpenError() const { return m_openError; }

protected:
    bool m_bLfEndsLine = false;
    bool m_bOpen = false;
    int m_nLinkType = 0;
    MessageSink* m_pMessageSink = nullptr;
    platform::SerialError m_openError;
};

// Splits a connection string into its three tokens as OpenConnection does. False when
// the string ends before the first or the second token.
struct ConnectionTokens {
    std::string kind;
    std::string first;
    std::string second;
};
bool ParseConnectionString(const std::string& connection, ConnectionTokens& tokens);

// The number formed by the leading digits after optional blanks and sign; 0 when there
// are none. Values beyond the range of int are clamped.
int DecimalValue(const std::string& text);
