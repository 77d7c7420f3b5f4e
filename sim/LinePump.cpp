#include "sim/LinePump.h"

#include <cstddef>
#include <utility>

namespace sim {
namespace {

constexpr std::size_t kReadChunk = 4096;

// A character sent at one rate and sampled at another comes out as some other byte,
// usually with framing errors; the top bit set stands for that.
unsigned char Garble(unsigned char byte) {
    return static_cast<unsigned char>((byte >> 1) | 0x80);
}

}  // namespace

LinePump::LinePump(const Options& options, Recorder record)
    : m_options(options),
      m_record(std::move(record)),
      m_uart(options.baud),
      m_bridge(options.usbLatencyMs) {}

bool LinePump::Open(std::string& error) {
    using platform::PseudoTerminal;
    if (!m_pty.Open(PseudoTerminal::MasterIo::NonBlocking, PseudoTerminal::Slave::Held) ||
        (!m_options.linkPath.empty() && !m_pty.Publish(m_options.linkPath))) {
        error = m_pty.LastErrorText();
        return false;
    }
    return true;
}

void LinePump::Close() {
    m_pty.Close();
}

double LinePump::NextDueMs() const {
    double next = -1;
    for (double at : {m_uart.NextDueMs(), m_rxFifo.NextReadMs(), m_bridge.TimerDueMs()}) {
        if (at >= 0 && (next < 0 || at < next)) {
            next = at;
        }
    }
    return next;
}

platform::WakePipe::Watched LinePump::Watched() {
    platform::WakePipe::Watched line;
    if (m_pty.IsOpen()) {
        line.fd = m_pty.MasterFd();
        // The host's buffer was full: wait until it drains.
        line.output = !m_bridge.Sent().empty();
    }
    return line;
}

void LinePump::ReadInput(const std::function<double()>& now) {
    if (!m_pty.IsOpen()) {
        return;
    }
    unsigned char buffer[kReadChunk];
    for (;;) {
        long n = m_pty.ReadMaster(buffer, sizeof buffer);
        if (n <= 0) {
            return;
        }
        double arrival = now();
        CheckFarEndBaud();
        for (long i = 0; i < n; ++i) {
            if (LineMismatched()) {
                buffer[i] = Garble(buffer[i]);
            }
            m_uart.Receive(buffer[i], arrival);
        }
    }
}

LinePump::Due LinePump::TakeDueInput(double nowMs, TimedByte& next) {
    double fromFifo = m_rxFifo.NextReadMs();
    double fromLine = m_uart.NextReceivedDueMs();
    if (fromFifo >= 0 && (fromLine < 0 || fromFifo <= fromLine) &&
        m_rxFifo.TakeReadable(nowMs, next)) {
        return Due::FromFifo;
    }
    if (m_uart.TakeReceived(nowMs, next)) {
        return Due::FromLine;
    }
    return Due::None;
}

void LinePump::FlushOutput(double nowMs) {
    CheckFarEndBaud();
    PassDueBytesToBridge(nowMs);
    m_bridge.Tick(nowMs);
    WriteToHost();
}

void LinePump::DropOutput(double atMs) {
    m_uart.DropSent(atMs);
    m_bridge.DropPacket();
    m_rxFifo.Drop();
}

// Bytes that have left the UART enter the bridge at the moment they left it.
void LinePump::PassDueBytesToBridge(double nowMs) {
    TimedByte item{};
    while (m_uart.TakeSent(nowMs, item)) {
        unsigned char byte = LineMismatched() ? Garble(item.byte) : item.byte;
        m_bridge.Enter(static_cast<char>(byte), item.dueMs);
    }
}

// Whatever the host's buffer does not take now waits for it to drain.
void LinePump::WriteToHost() {
    std::string& out = m_bridge.Sent();
    if (out.empty()) {
        return;
    }
    long written = m_pty.WriteMaster(out.data(), out.size());
    if (written > 0) {
        out.erase(0, static_cast<std::size_t>(written));
        m_bytesOut += written;
    }
}

// On a pseudo-terminal the master sees the slave's settings: the far end's rate.
int LinePump::CheckFarEndBaud() {
    int baud = m_pty.FarEndBaud();
    if (baud < 0) {
        return m_farEndBaud;
    }
    if (baud != m_farEndBaud) {
        m_farEndBaud = baud;
        Event event;
        event.type = "line";
        m_record(std::move(event.Add("baud", baud).Add("mismatch", LineMismatched() ? 1 : 0)));
    }
    return baud;
}

bool LinePump::LineMismatched() const {
    return m_options.lineBaud != 0 && m_farEndBaud != m_options.lineBaud;
}

}  // namespace sim
