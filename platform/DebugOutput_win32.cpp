#include <windows.h>

#include "platform/DebugOutput.h"
#include "platform/WideText_win32.h"

namespace platform {

// A debugger shows OutputDebugString's messages, one per call; without one they would
// vanish, so they go to stderr as on other systems.
void SetDebugOutputToSystem() {
    if (!IsDebuggerPresent()) {
        SetDebugOutputToStderr();
        return;
    }
    SetDebugSink([](const std::string& message) { OutputDebugStringW(Widen(message).c_str()); });
}

}  // namespace platform
