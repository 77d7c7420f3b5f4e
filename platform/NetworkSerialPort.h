#pragma once
// A serial port that a network serial server (ser2net, a Moxa or Lantronix box) carries
// over TCP, named rfc2217://HOST:PORT or socket://HOST:PORT. SerialDevice opens one in
// place of a local device for such a name, so the rest of the program uses it as any
// other port: the same reads that wake with the first byte, bounded writes, purges and
// modem lines, and the same sorting of failures.
//
// rfc2217:// speaks Telnet with the com port control option (Rfc2217.h): the line
// settings, DTR and RTS and the purges go to the server, which applies them to its own
// port. socket:// is the raw byte stream of a port the server has set up already: it
// cannot set the baud rate or the modem lines, and a purge only empties what has come.

#include <chrono>
#include <cstddef>
#include <string>

#include "platform/Deadline.h"
#include "platform/Rfc2217.h"
#include "platform/SerialError.h"
#include "platform/TcpSocket.h"

namespace platform {

// How long the server may take to take the connection. A host that does not answer at
// all would otherwise hold the open for the system's own limit (a minute or two); a
// serial server on the same network answers within milliseconds.
inline constexpr std::chrono::milliseconds kNetworkConnectTimeout{5000};
// How long a server may take to end its session once this side has finished: ser2net
// writes what it still holds to its line and frees the port first, and refuses a new
// connection ("Port already in use") until it has. A local port's close waits for its
// output the same way.
inline constexpr std::chrono::milliseconds kNetworkCloseTimeout{2000};
// A raw port cannot ask the server to purge: a purge there drops what comes until the
// connection has been quiet this long. A reply the server still held from the last
// session (the answer to a command sent just before that session closed, which it reads
// from its line when the next one opens) comes within it on a local network.
inline constexpr std::chrono::milliseconds kSocketPurgeQuiet{50};
// How long an RFC 2217 server may take to answer the negotiation, a setting or a purge:
// about twice a delayed acknowledgment's time on a slow network, with room to spare.
inline constexpr std::chrono::milliseconds kRfc2217AnswerTimeout{3000};

struct NetworkPortAddress {
    bool telnet = false;  // rfc2217://, else socket://
    std::string host;
    int port = 0;
};

// True for a name that asks for a network port: it begins with "rfc2217://" or
// "socket://".
bool IsNetworkPortName(const std::string& name);
// Reads rfc2217://HOST:PORT or socket://HOST:PORT, the port from 1 to 65535; false for
// anything else.
bool ParseNetworkPortName(const std::string& name, NetworkPortAddress& address);

class NetworkSerialPort {
public:
    explicit NetworkSerialPort(NetworkPortAddress address) : m_address(std::move(address)) {}
    NetworkSerialPort(const NetworkSerialPort&) = delete;
    NetworkSerialPort& operator=(const NetworkSerialPort&) = delete;

    // Resolves the host (kHostLookupTimeout), connects (kNetworkConnectTimeout) and, for
    // rfc2217://, negotiates binary mode and the com port option (kRfc2217AnswerTimeout).
    bool Connect();
    // rfc2217://: 8N1 at the rate with no flow control, each setting confirmed by the
    // server; a setting it makes otherwise is refused by name. socket://: nothing to set.
    bool Configure(int baud);
    // rfc2217://: SET-CONTROL to the server. socket:// has no modem lines, which is no
    // failure. True when the request went.
    bool SetModemLine(bool dtr, bool on);
    // Data waiting to be read; -1 when the connection has gone.
    int BytesWaiting();
    // Empties what has come, and on an RFC 2217 server its receive buffer (with output:
    // its transmit buffer too); what the server sent before it took the purge is
    // dropped as it comes. On a raw port, what comes until kSocketPurgeQuiet of quiet.
    bool Purge(bool output);
    // As SerialDevice::Read and Write, until the deadline.
    long Read(void* buffer, std::size_t size, const Deadline& until);
    long Write(const void* data, std::size_t size, const Deadline& until);
    // Ends the session as a local port's close does: what was written still goes out,
    // and the server is given kNetworkCloseTimeout to end its side, so that the port is
    // free for the next open; then the socket is closed.
    void Close();

    bool IsTelnet() const { return m_address.telnet; }
    // The connection was reset or closed by the server.
    bool Gone() const { return m_gone; }
    // Why the last request failed; its fault is Gone for a connection that went away,
    // Other otherwise (SerialDevice sorts an open's failure itself).
    const SerialError& LastError() const { return m_lastError; }
    // What the server told of its line (RFC 2217 notifications).
    const Rfc2217Client& Telnet() const { return m_telnet; }

private:
    bool Fail(const std::error_code& code);
    bool FailGone(const std::error_code& code);
    bool FailSocket();
    // Takes what the socket holds without waiting; false when the connection has gone.
    bool Pump();
    // Waits at most until the deadline for the socket to bring something, then takes it.
    bool PumpWithin(const Deadline& until);
    // Takes the stream one byte at a time until the server confirms a purge, dropping the
    // data before it.
    bool DropUntilPurgeConfirmed(unsigned confirmedBefore, const Deadline& until);
    bool DropUntilQuiet(const Deadline& until);
    void TakeReceived(const char* bytes, std::size_t count);
    // Sends bytes of the protocol (answers, requests) whole, within the deadline.
    bool SendWhole(const std::string& bytes, const Deadline& until);
    // Sends as much of the bytes as goes before the deadline; the count sent, or -1.
    long SendWithin(const std::string& bytes, const Deadline& until);
    bool AwaitNegotiation();
    bool AwaitSettings();
    std::size_t InputSize() const { return m_input.size() - m_inputStart; }

    NetworkPortAddress m_address;
    TcpSocket m_socket;
    Rfc2217Client m_telnet;
    std::string m_input;  // data received, not yet read, from m_inputStart on
    std::size_t m_inputStart = 0;
    // The second 0xFF of an escaped data byte whose first went out at the end of a write
    // cut short by its time-out: it goes before anything else.
    std::string m_pendingOut;
    bool m_gone = false;
    SerialError m_lastError;
};

}  // namespace platform
