#pragma once
// The state that the worker and the front end share during a run. Flags and
// integers are atomics; the status text is handed over under a short lock.
// results and outcome are plain: the worker writes them before it stores busy false,
// and the front end reads them only after it has seen busy false.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "outcome/Outcome.h"

struct RunState {
    std::atomic<int32_t> progressPercent{0};
    std::atomic<bool> cancelRequested{false};
    std::atomic<bool> autoMode{false};
    std::atomic<bool> busy{false};
    // Set by the worker thread while it runs; the front end's device-change handling
    // reads it. Each run state has its own, so two runs in one process do not mix.
    std::atomic<bool> workerRunning{false};
    std::vector<std::string> results;
    Outcome outcome;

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
