#include "app/cli/Interrupt.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/Signals.h"

namespace cli {
namespace {

// 128 plus the signal's number (SIGINT, 2), as a shell reports a Ctrl-C.
constexpr int EXIT_STATUS_INTERRUPTED = 130;

volatile std::sig_atomic_t g_interrupts = 0;
volatile std::sig_atomic_t g_watched = 0;

std::mutex g_pathsMutex;
std::vector<std::string> g_paths;

void OnInterrupt() {
    if (g_interrupts > 0) {
        platform::WriteErrorOutput("\nInterrupted again: stopping now.\n");
        if (g_watched) {
            g_interrupts = 2;  // the watcher ends the process within one poll
            return;
        }
        platform::EndProcessNow(EXIT_STATUS_INTERRUPTED);
    }
    g_interrupts = 1;
    platform::WriteErrorOutput(
        "\nCancelling at the next safe point (Ctrl-C again stops at once).\n");
}

}  // namespace

InterruptGuard::InterruptGuard() : m_handler(OnInterrupt) {}

InterruptGuard::~InterruptGuard() = default;

bool InterruptGuard::Interrupted() {
    return g_interrupts != 0;
}

void InterruptGuard::SetWatched(bool watched) {
    g_watched = watched ? 1 : 0;
}

bool InterruptGuard::EndRequested() {
    return g_interrupts > 1;
}

// Ending at once leaves nothing to undo on the ports: the lock on a port (flock) dies
// with the process, and the kernel's exclusive mode is set only on real serial ports
// (see SerialDevice_posix.cpp), which forget it when the process's descriptors close.
// A pseudo-terminal, which would keep the mode while the simulator holds it, never gets it.
void InterruptGuard::EndNow() {
    {
        std::lock_guard<std::mutex> lock(g_pathsMutex);
        for (const std::string& path : g_paths) {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    }
    platform::EndProcessNow(EXIT_STATUS_INTERRUPTED);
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
