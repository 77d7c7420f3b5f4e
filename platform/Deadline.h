#pragma once
// A point in time on the monotonic clock by which a wait must end. Computed once when
// the wait begins; each step then asks how much of it is left. A wall-clock step (NTP,
// a user setting the clock) moves neither the deadline nor the time left.
//
// Every wait in platform/ takes one, so that two rules hold everywhere: a wait never
// ends before its deadline, and a wait that is interrupted or repeated never starts its
// time-out over. The one rounding rule for a system call that counts in whole units is
// here (RoundedWait): up.

#include <algorithm>
#include <chrono>

namespace platform {

using MonotonicClock = std::chrono::steady_clock;

// The wait to ask of a system call that counts in whole Units, for a time left: rounded
// up, so that the call never ends before the deadline (0.1 ms left waits 1 ms, not 0,
// which would be a look that ends early, or a busy spin for a caller that loops); 0 when
// nothing is left (a look without waiting); at most cap.
template <typename Unit>
Unit RoundedWait(MonotonicClock::duration left, Unit cap) {
    if (left <= MonotonicClock::duration::zero()) {
        return Unit::zero();
    }
    return std::min(std::chrono::ceil<Unit>(left), cap);
}

class Deadline {
public:
    explicit Deadline(MonotonicClock::duration budget) : m_end(MonotonicClock::now() + budget) {}
    // A deadline at a point in time already known.
    static Deadline At(MonotonicClock::time_point end) { return Deadline(end); }
    // A wait without a time limit: only the awaited event ends it.
    static Deadline Never() { return Deadline(MonotonicClock::time_point::max()); }
    // A deadline that has come already: a wait given it looks once without waiting.
    static Deadline Passed() { return Deadline(MonotonicClock::time_point::min()); }

    MonotonicClock::time_point End() const { return m_end; }
    bool IsNever() const { return m_end == MonotonicClock::time_point::max(); }

    bool Expired() const { return MonotonicClock::now() >= m_end; }
    // Time left, never negative; the longest duration there is for Never().
    MonotonicClock::duration Remaining() const {
        if (IsNever()) {
            return MonotonicClock::duration::max();
        }
        const MonotonicClock::time_point now = MonotonicClock::now();
        return now >= m_end ? MonotonicClock::duration::zero() : m_end - now;
    }
    // Time left in whole Units by the rounding rule above, at most cap.
    template <typename Unit>
    Unit RemainingIn(Unit cap) const {
        return RoundedWait(Remaining(), cap);
    }
    // The same in whole milliseconds, for waits that take an int of them.
    int RemainingMs(std::chrono::milliseconds cap) const {
        return static_cast<int>(RemainingIn(cap).count());
    }
    // This deadline, or cap from now when that comes first: for a wait that must also
    // look at something else (a cancel, a stop) now and then.
    Deadline Within(MonotonicClock::duration cap) const {
        return Deadline(std::min(m_end, MonotonicClock::now() + cap));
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
