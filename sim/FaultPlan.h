#pragma once
// The faults a simulated instrument was asked to show (sim/Options.h), and which of them
// are still to come: each one-off fault fires once, at the moment its count is reached.

#include "sim/Options.h"

namespace sim {

class FaultPlan {
public:
    explicit FaultPlan(const Faults& faults) : m_faults(faults) {}

    // Whether the stray byte goes out now, in front of the byte that follows bytesQueued
    // bytes; once.
    bool TakeStrayByte(long long bytesQueued);
    // Whether this command is refused now: once, or every time when asked.
    bool TakeRefusal(char command);
    // Whether the unsolicited text goes out now; once.
    bool TakeUnsolicitedText();
    // Whether a flash byte drifts now, after a compare that passed; once.
    bool TakeFlashDrift();
    // Whether the unit loses power, or its cable is pulled, once this many bytes came.
    bool PowerLossAt(long long bytesReceived) const;
    bool HangUpAt(long long bytesReceived) const;

private:
    const Faults& m_faults;
    bool m_unsolicitedSent = false;
    bool m_refusalUsed = false;
    bool m_strayDone = false;
    bool m_drifted = false;
};

}  // namespace sim
