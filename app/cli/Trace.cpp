#include "app/cli/Trace.h"

#include <cstdio>
#include <string>

#include "platform/DebugOutput.h"

namespace cli {

// The process's debug output carries what the link traces; each programming run gets
// its own sink and floor from RunTrace.
TraceSetting::TraceSetting(bool on) : m_on(on) {
    if (!m_on) {
        return;
    }
    platform::SetDebugOutputToSystem();
}

TraceSetting::~TraceSetting() {
    if (!m_on) {
        return;
    }
    platform::SetDebugSink({});
}

IspTrace RunTrace(bool on, int level) {
    IspTrace trace;
    if (!on) {
        return trace;
    }
    trace.floor = level;
    trace.sink = [](const std::string& message) {
        std::fwrite(message.data(), 1, message.size(), stderr);
        std::fflush(stderr);
    };
    return trace;
}

}  // namespace cli
