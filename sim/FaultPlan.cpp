/*
 * Decides when a simulated instrument shows its planned faults. The Take methods answer true at
 * most once, except for a refusal marked always, and a true answer marks the fault as used, so the
 * caller must act on it. The two At methods keep no record and only compare counts.
 */
#include "sim/FaultPlan.h"

namespace sim {

bool FaultPlan::TakeStrayByte(long long bytesQueued) {
    // A negative limit means no stray byte, and 0 puts it before the first byte. The match is
    // exact, so a count that skips over the limit does not fire it.
    long limit = m_faults.strayByteAfterBytesSent;
    if (m_strayDone || limit < 0 || bytesQueued != limit) {
        return false;
    }
    m_strayDone = true;
    return true;
}

bool FaultPlan::TakeRefusal(char command) {
    const CommandRefusal& refuse = m_faults.refuse;
    if (refuse.command == 0 || refuse.command != command || (m_refusalUsed && !refuse.always)) {
        return false;
    }
    m_refusalUsed = true;
    return true;
}

bool FaultPlan::TakeUnsolicitedText() {
    if (m_unsolicitedSent || m_faults.unsolicitedText.empty()) {
        return false;
    }
    m_unsolicitedSent = true;
    return true;
}

bool FaultPlan::TakeFlashDrift() {
    if (m_drifted || !m_faults.flashDrift) {
        return false;
    }
    m_drifted = true;
    return true;
}

bool FaultPlan::PowerLossAt(long long bytesReceived) const {
    return m_faults.powerLossAfterBytesReceived >= 0 &&
           bytesReceived == m_faults.powerLossAfterBytesReceived;
}

bool FaultPlan::HangUpAt(long long bytesReceived) const {
    return m_faults.hangUpAfterBytesReceived >= 0 &&
           bytesReceived == m_faults.hangUpAfterBytesReceived;
}

}  // namespace sim
