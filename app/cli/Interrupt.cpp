#include "app/cli/Interrupt.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

namespace cli {
namespace {

constexpr int EXIT_STATUS_INTERRUPTED = 128 + SIGINT;
// Far more descriptors than a run ever has open.
constexpr int MAX_DESCRIPTORS_SCANNED = 4096;

volatile sig_atomic_t g_interrupts = 0;
volatile sig_atomic_t g_watched = 0;
struct sigaction g_previous {};

void WriteText(const char* text) {
    // Only async-signal-safe calls in a handler; nothing useful to do on a short write.
    ssize_t ignored = write(STDERR_FILENO, text, strlen(text));
    (void)ignored;
}

// The serial ports are opened in the kernel's exclusive mode. A real port forgets that
// mode at its last close, but a pseudo-terminal (the simulator) keeps it while its
// master side is open, and would refuse every later opener. Ending at once skips the
// normal close, so the mark is taken off every descriptor here (ioctl is a plain system
// call; a descriptor that is no terminal just refuses it).
void ReleaseExclusiveTerminals() {
    const int highest = static_cast<int>(sysconf(_SC_OPEN_MAX));
    for (int fd = STDERR_FILENO + 1; fd < highest && fd < MAX_DESCRIPTORS_SCANNED; ++fd) {
        ioctl(fd, TIOCNXCL);
    }
}

std::mutex g_pathsMutex;
std::vector<std::string> g_paths;

void OnInterrupt(int) {
    if (g_interrupts > 0) {
        WriteText("\nInterrupted again: stopping now.\n");
        if (g_watched) {
            g_interrupts = 2;  // the watcher ends the process within one poll
            return;
        }
        ReleaseExclusiveTerminals();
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

void InterruptGuard::SetWatched(bool watched) {
    g_watched = watched ? 1 : 0;
}

bool InterruptGuard::EndRequested() {
    return g_interrupts > 1;
}

void InterruptGuard::EndNow() {
    {
        std::lock_guard<std::mutex> lock(g_pathsMutex);
        for (const std::string& path : g_paths) {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    }
    ReleaseExclusiveTerminals();
    _exit(EXIT_STATUS_INTERRUPTED);
}

void InterruptGuard::RemoveAtAbruptEnd(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_pathsMutex);
    g_paths.push_back(path);
}

void InterruptGuard::ForgetAtAbruptEnd(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_pathsMutex);
    g_paths.erase(std::remove(g_paths.begin(), g_paths.end(), path), g_paths.end());
}

}  // namespace cli
