#pragma once
// The pace of the chip's UART at a baud rate, apart from what the bytes mean: each
// character takes one character time on the line, in each direction on its own, and a
// byte is due (complete at the far side) once the line was free and its time has passed.
// Times are milliseconds on the engine's clock. At rate 0 the line is unpaced: a
// received byte is due when it arrives, a sent one when it is allowed to leave.

#include <deque>

namespace sim {

struct TimedByte {
    unsigned char byte;
    double dueMs;
};

class UartPacing {
public:
    explicit UartPacing(int baud);

    // A byte from the host that reached the UART at arrivalMs.
    void Receive(unsigned char byte, double arrivalMs);
    // A byte to the host that may start no earlier than notBeforeMs; it leaves behind
    // every byte queued before it.
    void Send(unsigned char byte, double notBeforeMs);

    // The earliest due time in either direction; -1 when nothing waits.
    double NextDueMs() const;
    // The due time of the next received byte; -1 when none waits.
    double NextReceivedDueMs() const { return m_rx.empty() ? -1 : m_rx.front().dueMs; }
    // The next byte of that direction when it is due by nowMs; false when none is.
    bool TakeReceived(double nowMs, TimedByte& taken);
    bool TakeSent(double nowMs, TimedByte& taken);

    // What has not yet crossed is lost, and the line is free again from nowMs.
    void DropReceived(double nowMs);
    void DropSent(double nowMs);

private:
    static bool TakeDue(std::deque<TimedByte>& queue, double nowMs, TimedByte& taken);

    double m_charMs = 0;
    std::deque<TimedByte> m_rx;
    std::deque<TimedByte> m_tx;
    double m_lastRxDue = 0;
    double m_lastTxDue = 0;
};

}  // namespace sim
