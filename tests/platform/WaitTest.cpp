// Waits in platform/ against their deadlines: the one rounding rule, polls and the wake
// pipe on real pipes, and the drain wait at a serial port's close on a real queue. No
// case asks how long a wait took beyond "it ended, and not before its deadline".

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/Deadline.h"
#include "platform/Signals.h"
#include "platform/SysCall.h"
#include "platform/WakePipe.h"

using namespace std::chrono_literals;
using platform::Deadline;
using platform::MonotonicClock;

namespace {

// Both ends of a pipe, closed at the end of the case.
struct Pipe {
    Pipe() { valid = ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0; }
    ~Pipe() {
        for (int fd : fds) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    int ReadEnd() const { return fds[0]; }
    bool Put(const std::string& bytes) const {
        return ::write(fds[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }

    int fds[2] = {-1, -1};
    bool valid = false;
};

}  // namespace

TEST(RoundedWait, RoundsUpToTheUnitAndNeverBelowZero) {
    struct Case {
        MonotonicClock::duration left;
        std::chrono::milliseconds expected;
    };
    const Case cases[] = {
        {-5ms, 0ms},  // past: one look
        {0ns, 0ms},   // due now: one look
        {1ns, 1ms},
        {100us, 1ms},  // 0.1 ms left waits 1 ms, not 0
        {900us, 1ms},
        {1ms, 1ms},  // whole units stay as they are
        {1ms + 1ns, 2ms},
        {1500ms, 1500ms},
        {10s, 3s},  // at most the cap
        {MonotonicClock::duration::max(), 3s},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::RoundedWait(c.left, std::chrono::milliseconds(3s)), c.expected)
            << std::chrono::duration_cast<std::chrono::nanoseconds>(c.left).count() << " ns";
    }
    EXPECT_EQ(platform::RoundedWait(MonotonicClock::duration(1ns), std::chrono::microseconds(1s)),
              1us);
}

TEST(Deadline, NeverAndPassedAreTheTwoEndsOfWaiting) {
    const Deadline never = Deadline::Never();
    EXPECT_TRUE(never.IsNever());
    EXPECT_FALSE(never.Expired());
    EXPECT_EQ(never.RemainingMs(5000ms), 5000);

    const Deadline passed = Deadline::Passed();
    EXPECT_FALSE(passed.IsNever());
    EXPECT_TRUE(passed.Expired());
    EXPECT_EQ(passed.Remaining(), MonotonicClock::duration::zero());
    EXPECT_EQ(passed.RemainingMs(5000ms), 0);
}

TEST(Deadline, WithinTakesTheEarlierOfTheTwo) {
    const Deadline far(1h);
    const MonotonicClock::time_point soon = far.Within(10ms).End();
    EXPECT_LE(soon, MonotonicClock::now() + 10ms);
    const Deadline near(10ms);
    EXPECT_EQ(near.Within(1h).End(), near.End());
    EXPECT_TRUE(Deadline::Never().Within(10ms).End() < Deadline(1h).End());
}

// A poll that finds nothing ends, and not before its deadline: also when less than a
// millisecond is left, which a count of whole milliseconds rounded down would make a
// poll of 0 that returns at once.
TEST(PollUntil, FindingNothingEndsNotBeforeTheDeadline) {
    Pipe pipe;
    ASSERT_TRUE(pipe.valid);
    for (MonotonicClock::duration budget :
         {MonotonicClock::duration(100us), MonotonicClock::duration(900us),
          MonotonicClock::duration(1ms + 100us), MonotonicClock::duration(20ms)}) {
        const Deadline until(budget);
        pollfd pfd{pipe.ReadEnd(), POLLIN, 0};
        EXPECT_EQ(platform::PollUntil(pfd, until), 0);
        EXPECT_TRUE(until.Expired()) << until.Remaining().count() << " ns early";
    }
}

TEST(PollUntil, AnExpiredDeadlineStillLooksOnce) {
    Pipe pipe;
    ASSERT_TRUE(pipe.valid);
    pollfd quiet{pipe.ReadEnd(), POLLIN, 0};
    EXPECT_EQ(platform::PollUntil(quiet, Deadline::Passed()), 0);

    ASSERT_TRUE(pipe.Put("x"));
    pollfd ready{pipe.ReadEnd(), POLLIN, 0};
    EXPECT_EQ(platform::PollUntil(ready, Deadline::Passed()), 1);
    EXPECT_TRUE(ready.revents & POLLIN);
}

TEST(PollUntil, WithoutALimitEndsWhenTheDescriptorIsReady) {
    Pipe pipe;
    ASSERT_TRUE(pipe.valid);
    // The pause only makes it likely that the poll is already waiting when the byte
    // comes; either way the byte must end it.
    std::thread writer([&] {
        std::this_thread::sleep_for(20ms);
        pipe.Put("x");
    });
    pollfd pfd{pipe.ReadEnd(), POLLIN, 0};
    EXPECT_EQ(platform::PollUntil(pfd, Deadline::Never()), 1);
    writer.join();
}

TEST(WakePipe, AWaitThatNothingEndsEndsNotBeforeItsDeadline) {
    platform::WakePipe wake;
    ASSERT_TRUE(wake.Open()) << wake.LastErrorText();
    Pipe watched;
    ASSERT_TRUE(watched.valid);
    for (MonotonicClock::duration budget :
         {MonotonicClock::duration(100us), MonotonicClock::duration(5ms)}) {
        const Deadline until(budget);
        EXPECT_TRUE(wake.Wait({watched.ReadEnd(), false}, until));
        EXPECT_TRUE(until.Expired()) << until.Remaining().count() << " ns early";
    }
}

TEST(WakePipe, AWakeOrTheWatchedDescriptorEndsAWaitWithoutALimit) {
    platform::WakePipe wake;
    ASSERT_TRUE(wake.Open()) << wake.LastErrorText();
    Pipe watched;
    ASSERT_TRUE(watched.valid);

    std::thread waker([&] { wake.Wake(); });
    EXPECT_TRUE(wake.Wait({watched.ReadEnd(), false}, Deadline::Never()));
    waker.join();

    ASSERT_TRUE(watched.Put("x"));
    EXPECT_TRUE(wake.Wait({watched.ReadEnd(), false}, Deadline::Never()));
}

// The drain wait at a serial port's close. A pseudo-terminal queues nothing (its output
// queue always reads 0), so the queue here is a local socket's, which asks the same
// question (TIOCOUTQ is SIOCOUTQ) and holds its bytes until the peer reads them.
struct DrainWait : ::testing::Test {
    void SetUp() override {
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        const std::string bytes(4096, 'U');
        ASSERT_EQ(::write(fds[0], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void TearDown() override {
        for (int fd : fds) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    int fds[2] = {-1, -1};
};

TEST_F(DrainWait, APeerThatHoldsTheOutputEndsItAtTheDeadlineAndNotBefore) {
    const Deadline until(50ms);
    EXPECT_FALSE(platform::WaitForOutputToDrain(fds[0], until));
    EXPECT_TRUE(until.Expired()) << until.Remaining().count() << " ns early";
}

TEST_F(DrainWait, APeerThatReadsEndsItAsSoonAsTheQueueIsEmpty) {
    std::thread reader([&] {
        char sink[8192];
        std::size_t taken = 0;
        const Deadline give(10s);
        while (taken < 4096 && !give.Expired()) {
            ssize_t got = ::read(fds[1], sink, sizeof sink);
            taken += got > 0 ? static_cast<std::size_t>(got) : 0;
        }
    });
    EXPECT_TRUE(platform::WaitForOutputToDrain(fds[0], Deadline(10s)));
    reader.join();
}

// A thread that looks for requests to stop between its waits hears them while it waits,
// even when its mask blocks them (a mask survives exec, and a preloaded library that
// restores masks across threads can hand one thread another's); one that does not ask
// keeps its mask, and the request waits.
namespace {

std::atomic<int> g_stopRequests{0};

void CountStopRequest(platform::Signal /*signal*/) {
    ++g_stopRequests;
}

}  // namespace

TEST(WakePipe, RequestsToStopReachAWaitThatHearsThemWhateverTheMask) {
    using StopRequests = platform::WakePipe::StopRequests;
    struct Case {
        StopRequests stopRequests;
        bool endedBySignal;
    };
    for (const Case c : {Case{StopRequests::Heard, true}, Case{StopRequests::AsMasked, false}}) {
        g_stopRequests = 0;
        platform::InterruptHandler handler(CountStopRequest);
        platform::WakePipe wake;
        ASSERT_TRUE(wake.Open()) << wake.LastErrorText();
        bool waited = true;
        std::thread waiter;
        {
            // The waiter starts with the requests blocked, as the runner's workers do.
            platform::SignalBlock block({platform::Signal::Interrupt, platform::Signal::Terminate,
                                         platform::Signal::HangUp});
            waiter = std::thread([&] {
                waited = wake.Wait({}, Deadline(c.endedBySignal ? 30s : 200ms), c.stopRequests);
            });
        }
        // Pending on the waiter until its wait lets it in, or for good.
        ASSERT_EQ(pthread_kill(waiter.native_handle(), SIGINT), 0);
        waiter.join();
        EXPECT_EQ(waited, !c.endedBySignal);
        EXPECT_EQ(g_stopRequests.load(), c.endedBySignal ? 1 : 0);
    }
}
