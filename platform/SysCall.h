#pragma once
// The one seam through which platform code makes interruptible system calls:
// EINTR is retried here and nowhere else, and a retried wait never starts its
// time-out over.

#include <poll.h>

#include <cerrno>
#include <chrono>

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

// Milliseconds from now until the deadline, never below 0.
inline int MillisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// poll() on one descriptor that waits at most timeoutMs in all (negative: without
// limit), however often signals interrupt it. Returns what poll() returns.
inline int PollWithin(pollfd& pfd, int timeoutMs) {
    if (timeoutMs < 0) {
        return RetryOnEintr([&] { return ::poll(&pfd, 1, -1); });
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int wait = timeoutMs;
    for (;;) {
        int ready = ::poll(&pfd, 1, wait);
        if (!(ready == -1 && errno == EINTR)) {
            return ready;
        }
        wait = MillisecondsUntil(deadline);
    }
}

}  // namespace platform
