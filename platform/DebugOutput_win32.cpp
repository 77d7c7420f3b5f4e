#include <windows.h>

#include "platform/DebugOutput.h"

namespace platform {

// A debugger shows OutputDebugString's messages, one per call; without one they would
// vanish, so they go to stderr as on other systems.
void SetDebugOutputToSystem() {
    if (!IsDebuggerPresent()) {
        SetDebugOutputToStderr();
        return;
    }
    SetDebugSink([](const std::string& message) { OutputDebugStringA(message.c_str()); });
}

}  // namespace platform
