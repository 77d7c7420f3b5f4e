#include "link/SerialNET.h"
#include "platform/DebugOutput.h"

CSerialSocket::~CSerialSocket() {
    Close();
}

void CSerialSocket::OnReceive(int /*errorCode*/) {
    platform::DebugOutput("OnReceive\r\n");
}

void CSerialSocket::OnSend(int /*errorCode*/) {
    platform::DebugOutput("OnSend\r\n");
}

void CSerialSocket::OnOutOfBandData(int /*errorCode*/) {
    platform::DebugOutput("OnOutOfBandData\r\n");
}

void CSerialSocket::OnAccept(int /*errorCode*/) {
    platform::DebugOutput("OnAccept\r\n");
}

void CSerialSocket::OnConnect(int /*errorCode*/) {
    platform::DebugOutput("OnConnect\r\n");
}

void CSerialSocket::OnClose(int /*errorCode*/) {
    platform::DebugOutput("OnClose\r\n");
}

void CSerialSocket::Notify(int event, int errorCode) {
    if (!(m_events & event)) {
        return;
    }
    switch (event) {
        case kReceive:
            OnReceive(errorCode);
            break;
        case kSend:
            OnSend(errorCode);
            break;
        case kOutOfBandData:
            OnOutOfBandData(errorCode);
            break;
        case kConnect:
            OnConnect(errorCode);
            break;
        case kClose:
            OnClose(errorCode);
            break;
        default:
            break;
    }
}

bool CSerialSocket::Create() {
    Close();
    return m_socket.Create();
}

bool CSerialSocket::Connect(const std::string& host, int port) {
    return m_socket.Connect(host, port);
}

// The events are noticed when the socket is used: a connection that has completed or
// failed, urgent data, data that has become readable, the peer's closing.
void CSerialSocket::CheckEvents() {
    platform::TcpSocketState state;
    if (!m_socket.Look(state)) {
        return;
    }
    if (!m_connectSeen && !NoteConnectOutcome(state)) {
        return;  // still connecting
    }
    if (state.urgent && !m_urgentSeen) {
        Notify(kOutOfBandData, 0);
    }
    m_urgentSeen = state.urgent;
    if (state.readable && !m_readableSeen) {
        Notify(kReceive, 0);
    }
    m_readableSeen = state.readable;
    if (state.closed && m_connected && !m_closeSeen) {
        m_closeSeen = true;
        Notify(kClose, 0);
    }
}

// Tells once how the connection attempt ended; false while it is still under way.
bool CSerialSocket::NoteConnectOutcome(const platform::TcpSocketState& state) {
    if (!state.connectEnded) {
        return false;
    }
    const int error = m_socket.ConnectOutcome().value();
    m_connectSeen = true;
    m_connected = error == 0;
    Notify(kConnect, error);
    if (m_connected) {
        Notify(kSend, 0);  // a fresh connection is ready for writing
    }
    return true;
}

long CSerialSocket::Send(const void* data, std::size_t size) {
    CheckEvents();
    return m_socket.Send(data, size);
}

long CSerialSocket::Receive(void* buffer, std::size_t size) {
    CheckEvents();
    return m_socket.Receive(buffer, size);
}

bool CSerialSocket::BytesAvailable(int& count) {
    CheckEvents();
    return m_socket.BytesAvailable(count);
}

// A not-connected code counts only while the socket has no peer: the same code on a
// connected socket is an ordinary failure.
bool CSerialSocket::LastErrorIsNotConnected() const {
    return platform::TcpSocket::IsNotConnectedError(m_socket.LastError()) && m_socket.IsOpen() &&
           !m_socket.HasPeer();
}

void CSerialSocket::Close() {
    m_socket.Close();
    m_connectSeen = false;
    m_connected = false;
    m_closeSeen = false;
    m_readableSeen = false;
    m_urgentSeen = false;
}
