#include "platform/NetworkSerialPort.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace platform {
namespace {

constexpr std::string_view kRfc2217Scheme = "rfc2217://";
constexpr std::string_view kSocketScheme = "socket://";
constexpr int kHighestTcpPort = 65535;
// What one receive takes from the socket at most.
constexpr std::size_t kReceiveChunk = 4096;
// The data and the line settings the server is asked for.
constexpr uint8_t kDataBits = 8;

bool StartsWith(const std::string& text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

std::error_code PortableError(std::errc reason) {
    return TcpSocket::CodeOf(reason);
}

}  // namespace

bool IsNetworkPortName(const std::string& name) {
    return StartsWith(name, kRfc2217Scheme) || StartsWith(name, kSocketScheme);
}

bool ParseNetworkPortName(const std::string& name, NetworkPortAddress& address) {
    NetworkPortAddress parsed;
    std::string rest;
    if (StartsWith(name, kRfc2217Scheme)) {
        parsed.telnet = true;
        rest = name.substr(kRfc2217Scheme.size());
    } else if (StartsWith(name, kSocketScheme)) {
        rest = name.substr(kSocketScheme.size());
    } else {
        return false;
    }
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        return false;
    }
    parsed.host = rest.substr(0, colon);
    if (parsed.host.find_first_of(":/") != std::string::npos) {
        return false;
    }
    const char* first = rest.data() + colon + 1;
    const char* last = rest.data() + rest.size();
    auto [end, error] = std::from_chars(first, last, parsed.port);
    if (first == last || error != std::errc() || end != last || parsed.port < 1 ||
        parsed.port > kHighestTcpPort) {
        return false;
    }
    address = parsed;
    return true;
}

bool NetworkSerialPort::Fail(const std::error_code& code) {
    m_lastError = SerialError{SerialFault::Other, code};
    return false;
}

bool NetworkSerialPort::FailGone(const std::error_code& code) {
    m_lastError = SerialError{SerialFault::Gone, code};
    m_gone = true;
    return false;
}

// A connection the server reset or broke is gone; any other refusal is a failure.
bool NetworkSerialPort::FailSocket() {
    const std::error_code code = m_socket.LastError();
    if (TcpSocket::IsNotConnectedError(code) ||
        code == PortableError(std::errc::connection_reset)) {
        return FailGone(code);
    }
    return Fail(code);
}

bool NetworkSerialPort::Connect() {
    m_gone = false;
    m_input.clear();
    m_inputStart = 0;
    m_pendingOut.clear();
    m_telnet = Rfc2217Client{};
    if (!StartSockets() || !m_socket.Create()) {
        return Fail(m_socket.LastError());
    }
    // Each request and each line goes out as it is written; a stack that refuses this
    // only makes answers slower.
    m_socket.SetNoDelay();
    const Deadline until(kNetworkConnectTimeout);
    if (!m_socket.Connect(m_address.host, m_address.port)) {
        const std::error_code started = m_socket.LastError();
        if (!TcpSocket::IsInProgressError(started)) {
            return Fail(started);
        }
        if (!m_socket.WaitWritable(until)) {
            return Fail(PortableError(std::errc::timed_out));
        }
        if (const std::error_code outcome = m_socket.ConnectOutcome(); outcome) {
            return Fail(outcome);
        }
    }
    // A server that writes each character from its line as it comes (ser2net without its
    // chardelay) would otherwise wait for this side's delayed acknowledgment at each
    // one: 40 ms per answer, measured. A stack without it only makes answers slower.
    m_socket.SetQuickAck();
    return !m_address.telnet || AwaitNegotiation();
}

bool NetworkSerialPort::AwaitNegotiation() {
    const Deadline until(kRfc2217AnswerTimeout);
    if (!SendWhole(m_telnet.Greeting(), until)) {
        return false;
    }
    while (!m_telnet.Negotiated()) {
        if (m_telnet.Refusal()) {
            return Fail(m_telnet.Refusal());
        }
        if (until.Expired()) {
            return Fail(MakeRfc2217Error(Rfc2217Error::NegotiationUnanswered));
        }
        if (!PumpWithin(until)) {
            return false;
        }
    }
    return true;
}

bool NetworkSerialPort::Configure(int baud) {
    if (!m_address.telnet) {
        return true;  // the server's port is set up on the server
    }
    if (baud <= 0) {
        return Fail(PortableError(std::errc::invalid_argument));
    }
    std::string requests = m_telnet.SetBaudRate(static_cast<uint32_t>(baud));
    requests += m_telnet.SetDataSize(kDataBits);
    requests += m_telnet.SetParity(comport::kParityNone);
    requests += m_telnet.SetStopSize(comport::kStopBitsOne);
    requests += m_telnet.SetControl(comport::kNoFlowControlOutbound);
    requests += m_telnet.SetControl(comport::kNoFlowControlInbound);
    return SendWhole(requests, Deadline(kRfc2217AnswerTimeout)) && AwaitSettings();
}

bool NetworkSerialPort::AwaitSettings() {
    const Deadline until(kRfc2217AnswerTimeout);
    while (m_telnet.SettingsPending() && !until.Expired()) {
        if (!PumpWithin(until)) {
            return false;
        }
    }
    const std::error_code outcome = m_telnet.SettingsOutcome();
    return !outcome || Fail(outcome);
}

bool NetworkSerialPort::SetModemLine(bool dtr, bool on) {
    if (!m_address.telnet) {
        return true;
    }
    const uint8_t value =
        dtr ? (on ? comport::kDtrOn : comport::kDtrOff) : (on ? comport::kRtsOn : comport::kRtsOff);
    return SendWhole(m_telnet.SetControl(value), Deadline(kRfc2217AnswerTimeout));
}

void NetworkSerialPort::TakeReceived(const char* bytes, std::size_t count) {
    if (m_inputStart > 0 && m_inputStart == m_input.size()) {
        m_input.clear();
        m_inputStart = 0;
    }
    if (!m_address.telnet) {
        m_input.append(bytes, count);
        return;
    }
    std::string reply;
    m_telnet.Receive(reinterpret_cast<const uint8_t*>(bytes), count, m_input, reply);
    if (!reply.empty()) {
        SendWhole(reply, Deadline(kRfc2217AnswerTimeout));
    }
}

// One chunk at a time: every caller loops under its own deadline, so a server that
// never stops sending cannot hold a read, a negotiation or a purge past it.
bool NetworkSerialPort::Pump() {
    char chunk[kReceiveChunk];
    const long got = m_socket.Receive(chunk, sizeof chunk);
    if (got > 0) {
        TakeReceived(chunk, static_cast<std::size_t>(got));
        return true;
    }
    if (got == 0) {
        return FailGone(PortableError(std::errc::connection_reset));  // the server closed
    }
    return TcpSocket::IsWouldBlockError(m_socket.LastError()) || FailSocket();
}

bool NetworkSerialPort::PumpWithin(const Deadline& until) {
    m_socket.WaitReadable(until);
    return Pump();
}

int NetworkSerialPort::BytesWaiting() {
    if (!Pump() && InputSize() == 0) {
        return -1;
    }
    return static_cast<int>(InputSize());
}

long NetworkSerialPort::Read(void* buffer, std::size_t size, const Deadline& until) {
    for (;;) {
        const bool alive = Pump();
        if (InputSize() > 0 || !alive) {
            break;
        }
        if (until.Expired()) {
            return 0;
        }
        m_socket.WaitReadable(until);
    }
    if (InputSize() == 0) {
        return -1;  // gone, and nothing left to hand on
    }
    const std::size_t count = std::min(size, InputSize());
    std::memcpy(buffer, m_input.data() + m_inputStart, count);
    m_inputStart += count;
    return static_cast<long>(count);
}

long NetworkSerialPort::SendWithin(const std::string& bytes, const Deadline& until) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const long put = m_socket.Send(bytes.data() + sent, bytes.size() - sent);
        if (put > 0) {
            sent += static_cast<std::size_t>(put);
            continue;
        }
        if (put < 0 && !TcpSocket::IsWouldBlockError(m_socket.LastError())) {
            FailSocket();
            return -1;
        }
        if (until.Expired()) {
            break;
        }
        m_socket.WaitWritable(until);
    }
    return static_cast<long>(sent);
}

bool NetworkSerialPort::SendWhole(const std::string& bytes, const Deadline& until) {
    std::string whole = m_pendingOut + bytes;
    m_pendingOut.clear();
    const long sent = SendWithin(whole, until);
    if (sent < 0) {
        return false;
    }
    return static_cast<std::size_t>(sent) == whole.size() ||
           Fail(PortableError(std::errc::timed_out));
}

// A server that asks the client to stop sending (its line cannot keep up) is obeyed
// until it lets go or the write's time is up.
long NetworkSerialPort::Write(const void* data, std::size_t size, const Deadline& until) {
    while (m_address.telnet && m_telnet.SendingSuspended() && !until.Expired()) {
        if (!PumpWithin(until)) {
            return -1;
        }
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    const std::string encoded = m_address.telnet
                                    ? Rfc2217Client::Escape(data, size)
                                    : std::string(reinterpret_cast<const char*>(bytes), size);
    const std::string whole = m_pendingOut + encoded;
    const std::size_t pending = m_pendingOut.size();
    m_pendingOut.clear();
    const long sent = SendWithin(whole, until);
    if (sent < 0) {
        return -1;
    }
    // Count the data bytes whose encoding went out; a 0xFF whose first half went has its
    // second kept back for the next send, and counts as written.
    std::size_t at = pending;
    std::size_t written = 0;
    while (written < size && at < static_cast<std::size_t>(sent)) {
        const bool doubled = m_address.telnet && bytes[written] == telnet::kIac;
        at += doubled ? 2 : 1;
        if (at > static_cast<std::size_t>(sent)) {
            m_pendingOut.assign(1, static_cast<char>(telnet::kIac));
        }
        ++written;
    }
    return static_cast<long>(written);
}

// What comes in meanwhile is of no use any more and is dropped.
void NetworkSerialPort::Close() {
    if (m_socket.IsOpen() && !m_gone && m_socket.ShutdownSend()) {
        const Deadline until(kNetworkCloseTimeout);
        char chunk[kReceiveChunk];
        while (!until.Expired()) {
            const long got = m_socket.Receive(chunk, sizeof chunk);
            if (got == 0 || (got < 0 && !TcpSocket::IsWouldBlockError(m_socket.LastError()))) {
                break;  // the server has ended its side
            }
            if (got < 0) {
                m_socket.WaitReadable(until);
            }
        }
    }
    m_socket.Close();
}

bool NetworkSerialPort::DropUntilPurgeConfirmed(unsigned confirmedBefore, const Deadline& until) {
    char byte = 0;
    while (m_telnet.PurgesConfirmed() == confirmedBefore) {
        if (until.Expired()) {
            return true;  // a server that does not confirm purges: what came is dropped
        }
        const long got = m_socket.Receive(&byte, 1);
        if (got == 1) {
            TakeReceived(&byte, 1);
            m_input.resize(m_inputStart);
            continue;
        }
        if (got == 0) {
            return FailGone(PortableError(std::errc::connection_reset));
        }
        if (!TcpSocket::IsWouldBlockError(m_socket.LastError())) {
            return FailSocket();
        }
        m_socket.WaitReadable(until);
    }
    return true;
}

bool NetworkSerialPort::DropUntilQuiet(const Deadline& until) {
    for (;;) {
        const Deadline quiet(kSocketPurgeQuiet);
        while (!quiet.Expired() && !until.Expired() && InputSize() == 0) {
            if (!PumpWithin(quiet)) {
                return false;
            }
        }
        const bool cameMore = InputSize() > 0;
        m_input.clear();
        m_inputStart = 0;
        if (!cameMore || until.Expired()) {
            return true;
        }
    }
}

bool NetworkSerialPort::Purge(bool output) {
    m_input.clear();
    m_inputStart = 0;
    if (!m_address.telnet) {
        return DropUntilQuiet(Deadline(kRfc2217AnswerTimeout));
    }
    const Deadline until(kRfc2217AnswerTimeout);
    const unsigned confirmed = m_telnet.PurgesConfirmed();
    const uint8_t which = output ? comport::kPurgeBoth : comport::kPurgeReceive;
    return SendWhole(m_telnet.PurgeData(which), until) && DropUntilPurgeConfirmed(confirmed, until);
}

}  // namespace platform
