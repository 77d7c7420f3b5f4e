#pragma once
// A TCP client socket that never waits: the connection is started and left to come up,
// sends and receives take what is there. The network transport in link/ stands on it.
// A failure is the system's own code as a std::error_code (platform/SystemError.h):
// errno here, the WSA code on Windows, with the system's text for messages.
//
// TcpSocket.cpp holds what every system shares; TcpSocket_posix.cpp and
// TcpSocket_win32.cpp hold the calls to the system.

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <system_error>

#include "platform/Deadline.h"

struct sockaddr_in;

namespace platform {

// The longest a host name's lookup may take: the system's resolver can wait much longer
// for a name server that does not answer (tens of seconds), and nothing can end it then.
// A lookup that has not ended by this time is given up (its thread finishes on its own).
inline constexpr std::chrono::milliseconds kHostLookupTimeout{5000};

// Starts the system's socket subsystem once per process (Winsock on Windows; nothing
// to start elsewhere). True when sockets can be used; a failure is tried again next time.
bool StartSockets();

// What a socket shows at one look, without waiting.
struct TcpSocketState {
    bool connectEnded = false;  // the connection attempt is over, either way
    bool readable = false;      // data waits, and the peer has not closed
    bool urgent = false;        // out-of-band data waits
    bool closed = false;        // the peer closed its side or the connection broke
};

class TcpSocket {
public:
    TcpSocket() = default;
    ~TcpSocket();
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // A non-blocking IPv4 stream socket; false (LastError() tells why) on failure.
    bool Create();
    bool IsOpen() const { return m_fd >= 0; }
    // Resolves the host (dotted address or name) and starts the connection without
    // waiting. True when it completed at once; false otherwise, also while it is still
    // in progress (LastError() then holds the system's "in progress" code). A host
    // without an address gives EHOSTUNREACH, one whose lookup took longer than
    // kHostLookupTimeout ETIMEDOUT, a port outside 0..65535 EINVAL.
    bool Connect(const std::string& host, int port);
    // Without waiting: the count (0 from Receive once the peer has closed), or -1 with
    // LastError() set, also when nothing can be sent or received now. A send on a
    // broken connection fails; it never raises a signal.
    long Send(const void* data, std::size_t size);
    long Receive(void* buffer, std::size_t size);
    // Bytes a Receive would return at once; false when the query fails.
    bool BytesAvailable(int& count);
    // Waits until the deadline at most for something a Receive would report at once:
    // data, the peer's closing or an error. True when there is such a thing.
    bool WaitReadable(const Deadline& until);
    // Sends each write at once instead of holding small ones back while earlier bytes
    // are unacknowledged (Nagle's algorithm): for request and answer traffic, where a
    // held-back request is an answer's delay. True when the system took it.
    bool SetNoDelay();
    // Acknowledges every segment at once instead of delaying the acknowledgment for a
    // later one (up to 40 ms on Linux): a peer that holds its next small segment until
    // the last is acknowledged (Nagle's algorithm, on in most servers) then sends an
    // answer that trickles in, as a serial line's does, without waiting at each piece.
    // True when the system took it; kept for the socket's life (re-armed after each
    // receive where the system clears it).
    bool SetQuickAck();
    // Waits until the deadline at most for a Send to be able to take bytes, or for the
    // connection attempt to end either way. True when so.
    bool WaitWritable(const Deadline& until);
    // Looks at the socket without waiting; false when nothing is to be seen.
    bool Look(TcpSocketState& state);
    // How the connection attempt ended, once Look() saw it end: no error when connected,
    // else the system's (its "not connected" code when no attempt was made, e.g. the host
    // had no address).
    std::error_code ConnectOutcome();
    // True when the socket is connected to a peer.
    bool HasPeer() const;
    // Tells the peer that nothing more will be sent (what was sent still arrives); the
    // socket may still receive. False when the system refused.
    bool ShutdownSend();
    void Close();
    const std::error_code& LastError() const { return m_lastError; }

    // True when an error means that the socket has no connection, or not yet one: a send
    // before the connection is made, while it is made, and after it was refused.
    static bool IsNotConnectedError(const std::error_code& error);
    // True when an error only means that nothing can be sent or received now.
    static bool IsWouldBlockError(const std::error_code& error);
    // True when an error of Connect means that the attempt goes on.
    static bool IsInProgressError(const std::error_code& error);
    // The system's code for a portable reason, as the socket reports it.
    static std::error_code CodeOf(std::errc reason);

private:
    // Keeps the system's error when value says the call failed (negative).
    long Result(long value);
    // Keeps the system's code for a request refused before any call; false.
    bool Refuse(std::errc reason);
    // One definition per system: the calls that each assume an open socket.
    bool StartConnect(const sockaddr_in& address);
    long SendOpen(const void* data, std::size_t size);
    long ReceiveOpen(void* buffer, std::size_t size);
    bool CountAvailable(int& count);
    // The connection attempt's error as the socket keeps it, or the query's own.
    std::error_code PendingError();
    // The system's code of a socket call that just failed.
    static std::error_code LastSocketError();
    // The system's codes that the Is...Error sorting names.
    static bool IsSocketCode(const std::error_code& error, std::initializer_list<int> codes);
    void CloseOpen();

    int m_fd = -1;
    std::error_code m_lastError;
    bool m_quickAck = false;
};

}  // namespace platform
