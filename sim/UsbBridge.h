#pragma once
// The USB-serial bridge between the unit's UART and the host. Bytes from the unit do
// not reach the host as they leave the UART: the bridge gathers them into a USB packet
// and sends it when it is full or when its latency timer runs out. Taken pessimistically
// here: the timer starts when the first byte enters an empty packet, and a partial
// packet goes exactly the latency after that. Latency 0: no bridge, bytes pass at once.

#include <string>

namespace sim {

class UsbBridge {
public:
    explicit UsbBridge(int latencyMs) : m_latencyMs(latencyMs) {}

    // A byte that left the UART at atMs (times in the simulator's milliseconds, never
    // earlier than those of the bytes before it).
    void Enter(char byte, double atMs);
    // Sends the partial packet when its timer has run out by nowMs.
    void Tick(double nowMs);
    // When the partial packet goes; -1 when there is none.
    double TimerDueMs() const;
    // Bytes the bridge sent that the host has not taken yet.
    std::string& Sent() { return m_sent; }
    // Power loss or reset: the packet being gathered is lost. What was sent is the host's.
    void DropPacket() { m_packet.clear(); }

private:
    void SendPacket();

    const int m_latencyMs;
    std::string m_packet;
    double m_packetSinceMs = 0;  // when the first byte of m_packet entered
    std::string m_sent;
};

}  // namespace sim
