#include "app/cli/Interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace cli {
namespace {

constexpr int EXIT_STATUS_INTERRUPTED = 128 + SIGINT;

volatile sig_atomic_t g_interrupts = 0;
struct sigaction g_previous {};

void WriteText(const char* text) {
    // Only async-signal-safe calls in a handler; nothing useful to do on a short write.
    ssize_t ignored = write(STDERR_FILENO, text, strlen(text));
    (void)ignored;
}

void OnInterrupt(int) {
    if (g_interrupts > 0) {
        WriteText("\nInterrupted again: stopping now.\n");
        _exit(EXIT_STATUS_INTERRUPTED);
    }
    g_interrupts = 1;
    WriteText("\nCancelling at the next safe point (Ctrl-C again stops at once).\n");
}

}  // namespace

InterruptGuard::InterruptGuard() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &g_previous);
}

InterruptGuard::~InterruptGuard() {
    sigaction(SIGINT, &g_previous, nullptr);
}

bool InterruptGuard::Interrupted() {
    return g_interrupts != 0;
}

}  // namespace cli
