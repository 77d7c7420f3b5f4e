#pragma once
// The chip's UART receive FIFO between the line and the boot loader's code. The code
// reads each byte as soon as the UART has completed it, except while it is busy with
// other work (at the end of a data line it decodes and stores the line): then the bytes
// that complete wait in the FIFO, 16 at most on the LPC2000's UART, and are read in
// order once the work is done. A byte that completes while the FIFO is full is lost, as
// the UART's overrun flag says on the chip; the bytes already waiting stay. Read back,
// they are taken at once: the code's echoes go into the UART's 16-byte transmit FIFO,
// which drains at the rate the line brings characters in, without holding up its reads.

#include <cstddef>
#include <deque>

#include "sim/UartPacing.h"

namespace sim {

class ReceiveFifo {
public:
    // The depth of the LPC2000 UART's receive FIFO.
    static constexpr std::size_t kDepth = 16;

    // The code is busy until atMs (no earlier than a busy time already set).
    void BusyUntil(double atMs);
    // A byte the UART completed: false when the code reads it at once (nothing waits
    // and the code is free), true when the FIFO took it or lost it (see Lost()).
    bool Hold(const TimedByte& byte);
    // When the code reads the next waiting byte; -1 when none waits.
    double NextReadMs() const;
    // The next waiting byte, with the time the code reads it, when that is by nowMs.
    bool TakeReadable(double nowMs, TimedByte& taken);
    // Bytes lost so far, and whether the latest Hold() lost its byte as the first loss
    // of the current busy time.
    long Lost() const { return m_lost; }
    bool FirstLossOfThisBusyTime() const { return m_firstLoss; }
    // Power loss or reset: what waits is gone and the code is free.
    void Drop();

private:
    std::deque<TimedByte> m_waiting;
    double m_busyUntilMs = 0;
    long m_lost = 0;
    bool m_lostThisBusyTime = false;
    bool m_firstLoss = false;
};

}  // namespace sim
