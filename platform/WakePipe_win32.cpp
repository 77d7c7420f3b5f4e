#include <windows.h>

#include <chrono>
#include <limits>

#include "platform/SystemError.h"
#include "platform/WakePipe.h"

// Windows waits on an event: there are no descriptors to watch beside it, so a caller that
// would watch one (the port catalog's) looks at what it watches at each timeout instead.

namespace platform {

struct WakePipe::Ends {
    HANDLE event = nullptr;
};

WakePipe::WakePipe() : m_ends(std::make_unique<Ends>()) {}

WakePipe::~WakePipe() {
    Close();
}

bool WakePipe::Open() {
    Close();
    // Auto-reset: a wait takes the wake-ups that came, as reading the pipe does.
    m_ends->event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (m_ends->event == nullptr) {
        m_lastErrorText = "CreateEvent: " + LastSystemError().message();
        return false;
    }
    return true;
}

void WakePipe::Close() {
    if (m_ends->event != nullptr) {
        CloseHandle(m_ends->event);
        m_ends->event = nullptr;
    }
}

bool WakePipe::IsOpen() const {
    return m_ends->event != nullptr;
}

void WakePipe::Wake() {
    if (m_ends->event != nullptr) {
        SetEvent(m_ends->event);
    }
}

// The system counts in whole milliseconds and its timer ticks coarser than that, so a
// wait that times out before the deadline waits again for what is left.
// Windows has no signals: a request to stop comes on the console's own thread.
bool WakePipe::Wait(Watched /*watched*/, const Deadline& until, StopRequests /*stopRequests*/) {
    constexpr std::chrono::milliseconds kLongestWait{std::numeric_limits<int>::max()};
    for (;;) {
        const DWORD timeout =
            until.IsNever() ? INFINITE : static_cast<DWORD>(until.RemainingMs(kLongestWait));
        if (m_ends->event == nullptr) {
            Sleep(timeout);
        } else if (WaitForSingleObject(m_ends->event, timeout) != WAIT_TIMEOUT) {
            return true;
        }
        if (until.Expired()) {
            return true;
        }
    }
}

}  // namespace platform
