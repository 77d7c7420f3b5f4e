#pragma once
// What the fuzz harnesses share: the debug output they run with, and the way a
// libFuzzer entry reports a broken promise.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/DebugOutput.h"

namespace fuzzsupport {

// While it lives, every debug message is formatted and dropped, with the ISP debug level
// and floor given, so a harness runs the formatting of each message it reaches the same
// way whatever ran before it; the previous sink and levels come back when it goes.
class DroppedDebugOutput {
public:
    DroppedDebugOutput(int32_t ispLevel, int32_t ispFloor);
    ~DroppedDebugOutput();
    DroppedDebugOutput(const DroppedDebugOutput&) = delete;
    DroppedDebugOutput& operator=(const DroppedDebugOutput&) = delete;

private:
    platform::DebugSink m_previous;
    int32_t m_level;
    int32_t m_floor;
};

// The libFuzzer entries' ending: a broken promise is written to stderr and aborts the
// run, which libFuzzer reports as a crash with its input.
void AbortIfBroken(const char* target, const std::string& broken);

}  // namespace fuzzsupport
