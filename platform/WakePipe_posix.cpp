#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "platform/SysCall.h"
#include "platform/WakePipe.h"

namespace platform {
namespace {

constexpr std::size_t kDrainChunk = 64;

// ppoll counts in nanoseconds, as the monotonic clock does here: the time left goes over
// whole, with nothing to round.
timespec TimeoutOf(const Deadline& until) {
    constexpr std::chrono::nanoseconds kLongestWait{std::chrono::hours(24)};
    const auto left = until.RemainingIn(kLongestWait);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    timespec timeout{};
    timeout.tv_sec = static_cast<time_t>(seconds.count());
    timeout.tv_nsec = static_cast<long>((left - seconds).count());
    return timeout;
}

void Drain(int fd) {
    char drain[kDrainChunk];
    while (RetryOnEintr([&] { return ::read(fd, drain, sizeof drain); }) > 0) {
    }
}

}  // namespace

struct WakePipe::Ends {
    int read = -1;
    int write = -1;
};

WakePipe::WakePipe() : m_ends(std::make_unique<Ends>()) {}

WakePipe::~WakePipe() {
    Close();
}

bool WakePipe::Open() {
    Close();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        m_lastErrorText = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    m_ends->read = fds[0];
    m_ends->write = fds[1];
    return true;
}

void WakePipe::Close() {
    for (int* fd : {&m_ends->read, &m_ends->write}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
}

bool WakePipe::IsOpen() const {
    return m_ends->read >= 0;
}

void WakePipe::Wake() {
    if (m_ends->write < 0) {
        return;
    }
    char wake = 'w';
    // A full pipe already holds a wake-up; nothing to do about a short write.
    (void)!RetryOnEintr([&] { return ::write(m_ends->write, &wake, 1); });
}

// ppoll rather than poll: the wait is timed to the fraction of a millisecond, which a
// paced byte at a high rate needs. An interrupted wait is the caller's to repeat, with
// the same deadline.
bool WakePipe::Wait(Watched watched, const Deadline& until, StopRequests stopRequests) {
    pollfd fds[2] = {{m_ends->read, POLLIN, 0}, {watched.fd, POLLIN, 0}};
    if (watched.output) {
        fds[1].events |= POLLOUT;
    }
    nfds_t count = watched.fd >= 0 ? 2 : 1;
    // The thread's own mask without the requests to stop, for the wait only: ppoll sets
    // it and puts the thread's back atomically, so no request is lost in between.
    sigset_t hearing;
    const bool hear =
        stopRequests == StopRequests::Heard && pthread_sigmask(SIG_SETMASK, nullptr, &hearing) == 0;
    if (hear) {
        for (int stop : {SIGINT, SIGTERM, SIGHUP}) {
            sigdelset(&hearing, stop);
        }
    }
    int ready = 0;
    do {
        timespec timeout = TimeoutOf(until);
        ready =
            ::ppoll(fds, count, until.IsNever() ? nullptr : &timeout, hear ? &hearing : nullptr);
    } while (ready == 0 && !until.Expired());
    if (ready < 0) {
        return errno != EINTR;
    }
    if (fds[0].revents & POLLIN) {
        Drain(m_ends->read);
    }
    return true;
}

}  // namespace platform
