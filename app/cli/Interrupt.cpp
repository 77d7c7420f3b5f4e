#include "app/cli/Interrupt.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "app/cli/Console.h"
#include "platform/FileIo.h"
#include "platform/SerialDevice.h"
#include "platform/Signals.h"

namespace cli {
namespace {

// How many requests came, and the first one's exit status. Written by a signal handler
// on POSIX and by the console's control thread on Windows, read by the watch and the
// main thread: lock-free atomics are safe in both places.
std::atomic<int> g_requests{0};
std::atomic<int> g_exitStatus{0};
std::atomic<int> g_firstSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);
// Whether the notice of the first request has been shown.
bool g_noticeShown = false;

// How often the watch looks (and passes a request on); the dialog polls every 250 ms,
// a terminal bar looks smoother a little faster.
constexpr auto kWatchInterval = std::chrono::milliseconds(100);

std::mutex g_pathsMutex;
std::vector<std::string> g_paths;

// Only counts: however many requests come and however fast, the clean-up is the main
// thread's (EndNow), which a handler could not do safely. The count stops at two, all
// that is ever asked of it.
void OnStopRequest(platform::Signal signal) {
    if (g_requests == 0) {
        g_exitStatus = platform::ExitStatusFor(signal);
        g_firstSignal = static_cast<int>(signal);
    }
    if (g_requests < 2) {
        ++g_requests;
    }
}

}  // namespace

InterruptGuard::InterruptGuard() : m_handler(OnStopRequest) {}

InterruptGuard::~InterruptGuard() = default;

bool InterruptGuard::Interrupted() {
    return g_requests != 0;
}

int InterruptGuard::ExitStatus() {
    return g_exitStatus;
}

std::string InterruptGuard::TakeNotice() {
    if (g_requests == 0 || g_noticeShown) {
        return {};
    }
    g_noticeShown = true;
    switch (static_cast<platform::Signal>(g_firstSignal.load())) {
        case platform::Signal::Terminate:
            return "Asked to terminate: cancelling at the next safe point (a second request "
                   "stops at once).";
        case platform::Signal::HangUp:
            return "The terminal went away: cancelling at the next safe point.";
        case platform::Signal::Interrupt:
        case platform::Signal::User1:
            break;
    }
    return "Cancelling at the next safe point (Ctrl-C again stops at once).";
}

bool InterruptGuard::EndRequested() {
    return g_requests > 1;
}

// Ending at once leaves the ports as they were found: their settings are put back here,
// the lock on a port (flock) dies with the process, and the kernel's exclusive mode is
// set only on real serial ports (see SerialDevice_posix.cpp), which forget it when the
// process's descriptors close.
void InterruptGuard::EndNow() {
    {
        std::lock_guard<std::mutex> lock(g_pathsMutex);
        for (const std::string& path : g_paths) {
            std::error_code ignored;
            platform::RemoveAll(path, ignored);
        }
    }
    platform::RestoreOpenSerialDevices();
    platform::EndProcessNow(ExitStatus());
}

void InterruptGuard::RemoveAtAbruptEnd(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_pathsMutex);
    g_paths.push_back(path);
}

void InterruptGuard::ForgetAtAbruptEnd(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_pathsMutex);
    std::erase(g_paths, path);
}

void ShowStopNotice(Console& console) {
    if (std::string notice = InterruptGuard::TakeNotice(); !notice.empty()) {
        console.Error(notice);
    }
}

void WatchWhile(const std::function<bool()>& busy, const std::function<void()>& cancel,
                Console& console, const std::function<void()>& poll,
                const std::function<void()>& lastWords) {
    while (busy()) {
        std::this_thread::sleep_for(kWatchInterval);
        if (InterruptGuard::EndRequested()) {
            console.Error("Interrupted again: stopping now.");
            if (lastWords) {
                lastWords();
            }
            InterruptGuard::EndNow();
        }
        if (InterruptGuard::Interrupted()) {
            ShowStopNotice(console);
            cancel();
        }
        if (poll) {
            poll();
        }
    }
}

}  // namespace cli
