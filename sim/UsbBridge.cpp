#include "sim/UsbBridge.h"

namespace sim {
namespace {

// A full-speed USB bulk packet carries 64 bytes; the common bridges (FTDI) put two
// modem status bytes in front, which leaves 62 bytes of data.
constexpr std::size_t kPacketDataBytes = 62;

}  // namespace

void UsbBridge::Enter(char byte, double atMs) {
    if (m_latencyMs <= 0) {
        m_sent += byte;
        return;
    }
    Tick(atMs);  // a timer that ran out before this byte came sent the packet without it
    if (m_packet.empty()) {
        m_packetSinceMs = atMs;
    }
    m_packet += byte;
    if (m_packet.size() == kPacketDataBytes) {
        SendPacket();
    }
}

void UsbBridge::Tick(double nowMs) {
    if (!m_packet.empty() && m_packetSinceMs + m_latencyMs <= nowMs) {
        SendPacket();
    }
}

double UsbBridge::TimerDueMs() const {
    return m_packet.empty() ? -1 : m_packetSinceMs + m_latencyMs;
}

void UsbBridge::SendPacket() {
    m_sent += m_packet;
    m_packet.clear();
}

}  // namespace sim
