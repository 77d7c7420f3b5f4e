#pragma once
// Small fixtures of the ISP programmer's tests: the debug output captured message by
// message, a context with its caller-owned values, and files in a temporary folder.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "isp/IspContext.h"
#include "isp/IspLineIo.h"
#include "platform/DebugOutput.h"
#include "tests/support/ScratchFolder.h"

namespace isptest {

// Captures every ISP debug message at the given level; restores the level and the
// previous sink when it goes.
class DebugCapture {
public:
    explicit DebugCapture(int level) {
        m_previous = platform::SetDebugSink([this](const std::string& message) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_messages.push_back(message);
        });
        IspSetDebugLevel(level);
    }
    ~DebugCapture() {
        IspSetDebugLevel(0);
        platform::SetDebugSink(m_previous);
    }
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    std::vector<std::string> Messages() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }
    bool Has(const std::string& message) const {
        auto all = Messages();
        return std::find(all.begin(), all.end(), message) != all.end();
    }
    // Index of the first message equal to message at or after from; -1 when none.
    long IndexOf(const std::string& message, size_t from = 0) const {
        auto all = Messages();
        auto it = std::find(all.begin() + static_cast<long>(std::min(from, all.size())), all.end(),
                            message);
        return it == all.end() ? -1 : static_cast<long>(it - all.begin());
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_messages;
    platform::DebugSink m_previous;
};

// A context as IspProgramFile sets it up, with the progress and cancel values it
// points to.
struct ContextFixture {
    std::atomic<int32_t> progress{-1};
    std::atomic<bool> cancel{false};
    IspContext context{progress, cancel};
    ContextFixture() { IspContextDefaults(context); }
};

// A temporary folder that removes itself with everything in it.
using TempDir = testsupport::ScratchFolder;

}  // namespace isptest
