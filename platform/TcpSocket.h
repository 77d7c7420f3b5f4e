#pragma once
// A TCP client socket that never waits: the connection is started and left to come up,
// sends and receives take what is there. The network transport in link/ stands on it.
// Error codes are the system's own (errno here, WSA codes on Windows), kept for messages.
//
// TcpSocket.cpp holds what every system shares; TcpSocket_posix.cpp and
// TcpSocket_win32.cpp hold the calls to the system.

#include <chrono>
#include <cstddef>
#include <string>
#include <system_error>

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
    // Waits at most timeoutMs for something a Receive would report at once: data, the
    // peer's closing or an error. True when there is such a thing.
    bool WaitReadable(int timeoutMs);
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
    // Waits at most timeoutMs until a Send could take bytes, or the connection attempt
    // has ended either way. True when so.
    bool WaitWritable(int timeoutMs);
    // Looks at the socket without waiting; false when nothing is to be seen.
    bool Look(TcpSocketState& state);
    // How the connection attempt ended, once Look() saw it end: 0 when connected, else
    // the system's error (its "not connected" code when no attempt was made, e.g. the
    // host had no address).
    int ConnectOutcome();
    // True when the socket is connected to a peer.
    bool HasPeer() const;
    // Tells the peer that nothing more will be sent (what was sent still arrives); the
    // socket may still receive. False when the system refused.
    bool ShutdownSend();
    void Close();
    int LastError() const { return m_lastError; }

    // True when an error code means that the socket has no connection, or not yet one:
    // a send before the connection is made, while it is made, and after it was refused.
    static bool IsNotConnectedError(int error);
    // True when an error code only means that nothing can be sent or received now.
    static bool IsWouldBlockError(int error);
    // True when an error code of Connect means that the attempt goes on.
    static bool IsInProgressError(int error);
    // The system's code for a portable reason.
    static int CodeOf(std::errc reason);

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
    int PendingError();
    void CloseOpen();

    int m_fd = -1;
    int m_lastError = 0;
    bool m_quickAck = false;
};

}  // namespace platform
