#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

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

// sigaction wants a handler that takes the signal's number; ours need not know it.
void (*g_interruptHandler)() = nullptr;

void OnInterrupt(int /*number*/) {
    if (g_interruptHandler != nullptr) {
        g_interruptHandler();
    }
}

}  // namespace

struct InterruptHandler::Previous {
    struct sigaction action {};
    void (*handler)() = nullptr;
};

InterruptHandler::InterruptHandler(void (*handler)()) : m_previous(std::make_unique<Previous>()) {
    m_previous->handler = g_interruptHandler;
    g_interruptHandler = handler;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &m_previous->action);
}

InterruptHandler::~InterruptHandler() {
    sigaction(SIGINT, &m_previous->action, nullptr);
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
    pthread_sigmask(SIG_SETMASK, &m_masks->previous, nullptr);
}

bool SignalBlock::Wait(Signal& received) {
    int number = 0;
    return sigwait(&m_masks->blocked, &number) == 0 && SignalOf(number, received);
}

void WriteErrorOutput(const char* text) {
    // Nothing useful to do about a short write here.
    ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

void IgnoreBrokenPipe() {
    signal(SIGPIPE, SIG_IGN);
}

void EndProcessNow(int status) {
    _exit(status);
}

}  // namespace platform
