#include "sim/UartPacing.h"

#include <algorithm>

namespace sim {
namespace {

// An 8N1 character is ten bit times: start bit, eight data bits, stop bit.
constexpr double kBitsPerCharacter = 10.0;
constexpr double kMsPerSecond = 1000.0;

}  // namespace

UartPacing::UartPacing(int baud) {
    if (baud > 0) {
        m_charMs = kBitsPerCharacter * kMsPerSecond / baud;
    }
}

// A paced byte is complete one character time after the line was free.
void UartPacing::Receive(unsigned char byte, double arrivalMs) {
    double due = m_charMs > 0 ? std::max(arrivalMs, m_lastRxDue) + m_charMs : arrivalMs;
    m_lastRxDue = due;
    m_rx.push_back({byte, due});
}

// Bytes leave in the order queued: a delayed reply holds back what follows it.
void UartPacing::Send(unsigned char byte, double notBeforeMs) {
    double due = std::max(notBeforeMs, m_lastTxDue) + m_charMs;
    m_lastTxDue = due;
    m_tx.push_back({byte, due});
}

double UartPacing::NextDueMs() const {
    double next = -1;
    for (const auto* queue : {&m_rx, &m_tx}) {
        if (!queue->empty() && (next < 0 || queue->front().dueMs < next)) {
            next = queue->front().dueMs;
        }
    }
    return next;
}

bool UartPacing::TakeDue(std::deque<TimedByte>& queue, double nowMs, TimedByte& taken) {
    if (queue.empty() || queue.front().dueMs > nowMs) {
        return false;
    }
    taken = queue.front();
    queue.pop_front();
    return true;
}

bool UartPacing::TakeReceived(double nowMs, TimedByte& taken) {
    return TakeDue(m_rx, nowMs, taken);
}

bool UartPacing::TakeSent(double nowMs, TimedByte& taken) {
    return TakeDue(m_tx, nowMs, taken);
}

void UartPacing::DropReceived(double nowMs) {
    m_rx.clear();
    m_lastRxDue = nowMs;
}

void UartPacing::DropSent(double nowMs) {
    m_tx.clear();
    m_lastTxDue = nowMs;
}

}  // namespace sim
