/*
 * Decides for each completed byte whether it is read at once, waits or is lost, using one
 * busy-until time and a bounded queue.
 */
#include "sim/ReceiveFifo.h"

#include <algorithm>

namespace sim {

void ReceiveFifo::BusyUntil(double atMs) {
    if (atMs > m_busyUntilMs) {
        m_busyUntilMs = atMs;
        m_lostThisBusyTime = false;
    }
}

bool ReceiveFifo::Hold(const TimedByte& byte) {
    m_firstLoss = false;
    // A byte also waits behind earlier ones when the code is already free, which keeps the order.
    if (m_waiting.empty() && byte.dueMs >= m_busyUntilMs) {
        return false;
    }
    if (m_waiting.size() < kDepth) {
        m_waiting.push_back(byte);
        return true;
    }
    ++m_lost;
    m_firstLoss = !m_lostThisBusyTime;
    m_lostThisBusyTime = true;
    return true;
}

double ReceiveFifo::NextReadMs() const {
    // With the code busy until 20 ms, a byte due at 12 is read at 20 and one due at 25 at 25.
    return m_waiting.empty() ? -1 : std::max(m_waiting.front().dueMs, m_busyUntilMs);
}

bool ReceiveFifo::TakeReadable(double nowMs, TimedByte& taken) {
    double at = NextReadMs();
    if (at < 0 || at > nowMs) {
        return false;
    }
    taken = {m_waiting.front().byte, at};
    m_waiting.pop_front();
    return true;
}

void ReceiveFifo::Drop() {
    m_waiting.clear();
    m_busyUntilMs = 0;
    m_lostThisBusyTime = false;
    m_firstLoss = false;
}

}  // namespace sim
