#include <windows.h>

#include "platform/Signals.h"

// A console program on Windows gets Ctrl-C on a thread the system starts for it, not
// as a signal: no thread's work is interrupted, so blocking has nothing to keep away.

namespace platform {
namespace {

void (*g_interruptHandler)(Signal) = nullptr;

BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
        return FALSE;  // closing the console or logging off: the system's default
    }
    if (g_interruptHandler != nullptr) {
        g_interruptHandler(Signal::Interrupt);
    }
    return TRUE;
}

}  // namespace

struct InterruptHandler::Previous {
    void (*handler)(Signal) = nullptr;
};

InterruptHandler::InterruptHandler(void (*handler)(Signal))
    : m_previous(std::make_unique<Previous>()) {
    m_previous->handler = g_interruptHandler;
    g_interruptHandler = handler;
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

InterruptHandler::~InterruptHandler() {
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    g_interruptHandler = m_previous->handler;
}

struct SignalBlock::Masks {};

SignalBlock::SignalBlock(std::initializer_list<Signal> /*signals*/)
    : m_masks(std::make_unique<Masks>()) {}

SignalBlock::~SignalBlock() = default;

// Only the simulator waits for signals, and it runs on POSIX systems.
bool SignalBlock::Wait(Signal& /*received*/) {
    return false;
}

// The POSIX numbers, so that scripts read the same status on both systems.
int ExitStatusFor(Signal signal) {
    constexpr int kSignalledBase = 128;
    switch (signal) {
        case Signal::HangUp:
            return kSignalledBase + 1;
        case Signal::Interrupt:
            return kSignalledBase + 2;
        case Signal::User1:
            return kSignalledBase + 10;
        case Signal::Terminate:
            return kSignalledBase + 15;
    }
    return kSignalledBase + 2;
}

void EndProcessNow(int status) {
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    for (;;) {
        Sleep(INFINITE);  // TerminateProcess on our own process does not return
    }
}

// A write to a closed pipe fails on Windows; there is no signal to ignore.
void IgnoreBrokenPipe() {}

}  // namespace platform
