#pragma once
// The state that the worker and the front end share during a run. Flags and
// integers are atomics; the status text is handed over under a short lock.
// results, outcome and autoMode are read by the front end only after busy is false.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// The port's sequence stopped and the user has already been told why.
constexpr uint32_t OUTCOME_ALREADY_REPORTED = 0xBABEFACE;
// An exception ended the run. Any code but 0 and OUTCOME_ALREADY_REPORTED leads to the
// retry prompt; this one is outside every code of the programmer.
constexpr uint32_t OUTCOME_STOPPED_UNEXPECTEDLY = 9999;

struct RunState {
    std::atomic<int32_t> progressPercent{0};
    std::atomic<bool> cancelRequested{false};
    std::atomic<uint32_t> outcome{0};
    std::atomic<bool> autoMode{false};
    std::atomic<bool> busy{false};
    std::vector<std::string> results;

    std::string StatusText() const {
        std::lock_guard<std::mutex> lock(m_statusMutex);
        return m_statusText;
    }
    void SetStatusText(std::string text) {
        std::lock_guard<std::mutex> lock(m_statusMutex);
        m_statusText = std::move(text);
    }

private:
    mutable std::mutex m_statusMutex;
    std::string m_statusText;
};

// Set by the worker thread while it runs; the front end's device-change handling reads it.
extern std::atomic<bool> workerRunning;
