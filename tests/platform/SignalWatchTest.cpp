// The signal watch on real signals sent to this process.

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>

#include "platform/Signals.h"

using platform::Signal;
using platform::SignalWatch;

namespace {

volatile std::sig_atomic_t g_before = 0;

void CountBefore(int /*number*/) {
    g_before = g_before + 1;
}

// Puts a counting handler on the signal for the test's life, then the default back.
struct CountingHandler {
    explicit CountingHandler(int signalNumber) : number(signalNumber) {
        struct sigaction action {};
        action.sa_handler = CountBefore;
        sigemptyset(&action.sa_mask);
        sigaction(number, &action, &saved);
        g_before = 0;
    }
    ~CountingHandler() { sigaction(number, &saved, nullptr); }
    int number;
    struct sigaction saved {};
};

bool Readable(int fd) {
    pollfd pfd{fd, POLLIN, 0};
    return poll(&pfd, 1, 0) == 1;
}

TEST(SignalWatch, TurnsEachWatchedSignalIntoAReadableDescriptorAndGivesTheHandlersBack) {
    const int numbers[] = {SIGTERM, SIGINT, SIGHUP};
    for (int number : numbers) {
        SCOPED_TRACE(number);
        CountingHandler before(number);
        {
            SignalWatch watch({Signal::Terminate, Signal::Interrupt, Signal::HangUp});
            ASSERT_TRUE(watch.IsValid());
            EXPECT_FALSE(Readable(watch.Fd()));
            EXPECT_FALSE(watch.Take());
            // Two signals before anyone looks: one wake-up takes both.
            ASSERT_EQ(kill(getpid(), number), 0);
            ASSERT_EQ(kill(getpid(), number), 0);
            EXPECT_TRUE(Readable(watch.Fd()));
            EXPECT_TRUE(watch.Take());
            EXPECT_FALSE(Readable(watch.Fd()));
            EXPECT_FALSE(watch.Take());
            EXPECT_EQ(g_before, 0);
        }
        ASSERT_EQ(kill(getpid(), number), 0);
        EXPECT_EQ(g_before, 1);
    }
}

TEST(SignalWatch, OnlyOneAtATime) {
    CountingHandler before(SIGTERM);
    SignalWatch first({Signal::Terminate});
    ASSERT_TRUE(first.IsValid());
    {
        SignalWatch second({Signal::Terminate});
        EXPECT_FALSE(second.IsValid());
    }
    // The second one changed nothing: the first still has the signal.
    ASSERT_EQ(kill(getpid(), SIGTERM), 0);
    EXPECT_TRUE(first.Take());
    EXPECT_EQ(g_before, 0);
}

}  // namespace
