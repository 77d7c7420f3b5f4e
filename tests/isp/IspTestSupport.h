#pragma once
// Small fixtures of the ISP programmer's tests: the debug output captured message by
// message, a context with its caller-owned values, and files in a temporary folder.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "isp/IspContext.h"
#include "isp/IspLineIo.h"
#include "platform/DebugOutput.h"
#include "tests/support/ScratchFolder.h"

namespace isptest {

// Captures every ISP debug message of one run's trace at the given level. The trace is
// handed to what is tested: a context gets it with Attach (or the constructor), a
// programming call as an argument (Trace()), the status reader as trace. Messages are
// kept behind a lock shared with the sink, so a copy of the trace that outlives the
// capture still has somewhere to write.
class DebugCapture {
public:
    explicit DebugCapture(int level) : m_store(std::make_shared<Store>()) {
        trace.level = level;
        trace.sink = [store = m_store](const std::string& message) {
            std::lock_guard<std::mutex> lock(store->mutex);
            store->messages.push_back(message);
        };
    }
    DebugCapture(IspContext& context, int level) : DebugCapture(level) { Attach(context); }
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    // Gives the context this capture's trace.
    void Attach(IspContext& context) const { context.trace = trace; }
    const IspTrace& Trace() const { return trace; }

    std::vector<std::string> Messages() const {
        std::lock_guard<std::mutex> lock(m_store->mutex);
        return m_store->messages;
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
        std::lock_guard<std::mutex> lock(m_store->mutex);
        m_store->messages.clear();
    }

    IspTrace trace;

private:
    struct Store {
        std::mutex mutex;
        std::vector<std::string> messages;
    };
    std::shared_ptr<Store> m_store;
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
