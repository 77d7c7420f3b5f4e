/*
 * Turns the program's signals into three scoped services over sigaction and the thread mask. An
 * InterruptHandler routes the stop requests through OnInterrupt to one function pointer, a
 * SignalBlock holds signals back so that Wait can take them synchronously, and a SignalWatch has
 * OnWatchedSignal write to a pipe that Take empties. Each constructor saves what it replaces and
 * its destructor puts that back, so guards of one kind must end in the reverse order of their
 * making. The function pointer and the pipe's write end are process-wide.
 */
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <utility>
#include <vector>

#include "platform/SysCall.h"

#include "platform/Signals.h"

namespace platform {
namespace {

int Number(Signal signal) {
    switch (signal) {
        case Signal::Interrupt:
            return SIGINT;
        case Signal::Terminate:
            return SIGTERM;
        case Signal::HangUp:
            return SIGHUP;
        case Signal::User1:
            return SIGUSR1;
    }
    return SIGINT;
}

bool SignalOf(int number, Signal& signal) {
    for (Signal s : {Signal::Interrupt, Signal::Terminate, Signal::HangUp, Signal::User1}) {
        if (Number(s) == number) {
            signal = s;
            return true;
        }
    }
    return false;
}

// The requests to stop that InterruptHandler takes.
constexpr Signal kStopRequests[] = {Signal::Interrupt, Signal::Terminate, Signal::HangUp};

void (*g_interruptHandler)(Signal) = nullptr;

void OnInterrupt(int number) {
    Signal signal = Signal::Interrupt;
    if (g_interruptHandler != nullptr && SignalOf(number, signal)) {
        g_interruptHandler(signal);
    }
}

// How many bytes of the watch's pipe one read takes.
constexpr std::size_t kTakeChunk = 16;

// The write end of the active SignalWatch's pipe; -1 while none is active.
std::atomic<int> g_watchFd{-1};

void OnWatchedSignal(int /*number*/) {
    // The signal may land between a system call and the check of its errno, and the write below
    // can fail and change errno.
    const int saved = errno;
    const char mark = 's';
    // A full pipe already says that a signal came.
    ssize_t ignored = write(g_watchFd, &mark, 1);
    (void)ignored;
    errno = saved;
}

}  // namespace

struct InterruptHandler::Previous {
    std::vector<std::pair<int, struct sigaction>> actions;
    void (*handler)(Signal) = nullptr;
};

InterruptHandler::InterruptHandler(void (*handler)(Signal))
    : m_previous(std::make_unique<Previous>()) {
    m_previous->handler = g_interruptHandler;
    // Set before the actions below, so that a request arriving at once finds its handler.
    g_interruptHandler = handler;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // One request at a time: the handler is not re-entered by another one.
    for (Signal signal : kStopRequests) {
        sigaddset(&action.sa_mask, Number(signal));
    }
    action.sa_flags = SA_RESTART;
    for (Signal signal : kStopRequests) {
        struct sigaction before {};
        sigaction(Number(signal), &action, &before);
        m_previous->actions.emplace_back(Number(signal), before);
    }
    // A mask survives exec: a parent that blocked these would keep every request from the
    // thread that installs the handler, the one that looks for them.
    sigset_t stops;
    sigemptyset(&stops);
    for (Signal signal : kStopRequests) {
        sigaddset(&stops, Number(signal));
    }
    pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
}

InterruptHandler::~InterruptHandler() {
    // The old actions return first: were the pointer cleared earlier, OnInterrupt would swallow a
    // request that came in between.
    for (const auto& [number, before] : m_previous->actions) {
        sigaction(number, &before, nullptr);
    }
    g_interruptHandler = m_previous->handler;
}

struct SignalBlock::Masks {
    sigset_t blocked;
    sigset_t previous;
};

SignalBlock::SignalBlock(std::initializer_list<Signal> signals)
    : m_masks(std::make_unique<Masks>()) {
    sigemptyset(&m_masks->blocked);
    for (Signal signal : signals) {
        sigaddset(&m_masks->blocked, Number(signal));
    }
    pthread_sigmask(SIG_BLOCK, &m_masks->blocked, &m_masks->previous);
}

SignalBlock::~SignalBlock() {
    // Sets the whole saved mask instead of unblocking, so signals that were blocked before stay
    // blocked. The mask belongs to a thread: the block must end on the thread that made it.
    pthread_sigmask(SIG_SETMASK, &m_masks->previous, nullptr);
}

bool SignalBlock::Wait(Signal& received) {
    int number = 0;
    return sigwait(&m_masks->blocked, &number) == 0 && SignalOf(number, received);
}

struct SignalWatch::Handlers {
    int read = -1;
    int write = -1;
    std::vector<std::pair<int, struct sigaction>> previous;
};

SignalWatch::SignalWatch(std::initializer_list<Signal> watched)
    : m_handlers(std::make_unique<Handlers>()) {
    int fds[2];
    // An active watch is tested first, so a refused one creates no pipe. Non-blocking ends keep
    // the handler from stalling on a full pipe and let Take stop at an empty one.
    if (g_watchFd >= 0 || pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    m_handlers->read = fds[0];
    m_handlers->write = fds[1];
    g_watchFd = fds[1];
    struct sigaction action {};
    action.sa_handler = OnWatchedSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (Signal signal : watched) {
        struct sigaction before {};
        sigaction(Number(signal), &action, &before);
        m_handlers->previous.emplace_back(Number(signal), before);
    }
}

SignalWatch::~SignalWatch() {
    if (!IsValid()) {
        return;
    }
    // The handlers go before the pipe closes, or a signal could write to a closed descriptor.
    for (const auto& [number, before] : m_handlers->previous) {
        sigaction(number, &before, nullptr);
    }
    g_watchFd = -1;
    close(m_handlers->read);
    close(m_handlers->write);
}

bool SignalWatch::IsValid() const {
    return m_handlers->read >= 0;
}

int SignalWatch::Fd() const {
    return m_handlers->read;
}

bool SignalWatch::Take() {
    char marks[kTakeChunk];
    bool came = false;
    // Reads until the empty pipe returns -1: 20 waiting marks come as 16, then 4, and the third
    // read ends the loop.
    while (RetryOnEintr([&] { return read(m_handlers->read, marks, sizeof marks); }) > 0) {
        came = true;
    }
    return came;
}

int ExitStatusFor(Signal signal) {
    constexpr int kSignalledBase = 128;
    // SIGTERM is 15, so Terminate gives 143.
    return kSignalledBase + Number(signal);
}

void IgnoreBrokenPipe() {
    // An ignored signal stays ignored across exec, so programs started from this process inherit
    // it.
    signal(SIGPIPE, SIG_IGN);
}

void EndProcessNow(int status) {
    _exit(status);
}

}  // namespace platform
