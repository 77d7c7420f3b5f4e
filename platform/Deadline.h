#pragma once
// A point in time on the monotonic clock by which a wait must end. Computed once when
// the wait begins; each step then asks how much of it is left. A wall-clock step (NTP,
// a user setting the clock) moves neither the deadline nor the time left.

#include <algorithm>
#include <chrono>

namespace platform {

using MonotonicClock = std::chrono::steady_clock;

class Deadline {
public:
    explicit Deadline(MonotonicClock::duration budget) : m_end(MonotonicClock::now() + budget) {}
    // A deadline at a point in time already known.
    static Deadline At(MonotonicClock::time_point end) { return Deadline(end); }

    MonotonicClock::time_point End() const { return m_end; }

    bool Expired() const { return MonotonicClock::now() >= m_end; }
    // Time left, never negative.
    MonotonicClock::duration Remaining() const {
        return std::max(m_end - MonotonicClock::now(), MonotonicClock::duration::zero());
    }
    // Time left in whole milliseconds (rounded up, so a wait given it never ends early),
    // at most cap: for waits that take an int of milliseconds.
    int RemainingMs(std::chrono::milliseconds cap) const {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(Remaining());
        return static_cast<int>(std::min(left, cap).count());
    }

private:
    explicit Deadline(MonotonicClock::time_point end) : m_end(end) {}

    MonotonicClock::time_point m_end;
};

// Whole seconds on the monotonic clock since an arbitrary fixed point: only differences
// mean anything.
inline long long MonotonicSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               MonotonicClock::now().time_since_epoch())
        .count();
}

}  // namespace platform
