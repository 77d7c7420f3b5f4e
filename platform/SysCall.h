#pragma once
// The one seam through which platform code makes interruptible system calls:
// EINTR is retried here and nowhere else, and a retried wait never starts its
// time-out over.

#include <poll.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <chrono>
#include <limits>
#include <thread>

#include "platform/Deadline.h"

namespace platform {

template <typename Call>
auto RetryOnEintr(Call call) {
    for (;;) {
        auto result = call();
        if (!(result == -1 && errno == EINTR)) {
            return result;
        }
    }
}

// poll() on one descriptor until it is ready or the deadline has come, however often
// signals interrupt it. It never ends before the deadline: an interrupted poll, and one
// that came back early, go on for what is left. An expired deadline polls once without
// waiting. Returns what poll() returns.
inline int PollUntil(pollfd& pfd, const Deadline& until) {
    constexpr std::chrono::milliseconds kLongestPoll{std::numeric_limits<int>::max()};
    for (;;) {
        const int wait = until.IsNever() ? -1 : until.RemainingMs(kLongestPoll);
        const int ready = ::poll(&pfd, 1, wait);
        if (ready == -1 && errno == EINTR) {
            continue;
        }
        if (ready == 0 && wait > 0 && !until.Expired()) {
            continue;
        }
        return ready;
    }
}

// Waits until the bytes queued for output on a terminal (or a socket: TIOCOUTQ is
// SIOCOUTQ) have left, or the deadline has come. No call waits for that with a time
// limit (tcdrain waits without one), so the queue is looked at every few milliseconds.
// True when it drained; false at the deadline, or when the queue cannot be asked.
// A pseudo-terminal always says 0: it queues nothing.
inline bool WaitForOutputToDrain(int fd, const Deadline& until) {
    constexpr auto kDrainLook = std::chrono::milliseconds(5);
    for (;;) {
        int queued = 0;
        if (ioctl(fd, TIOCOUTQ, &queued) != 0) {
            return false;
        }
        if (queued <= 0) {
            return true;
        }
        if (until.Expired()) {
            return false;
        }
        std::this_thread::sleep_for(
            std::min<MonotonicClock::duration>(kDrainLook, until.Remaining()));
    }
}

}  // namespace platform
