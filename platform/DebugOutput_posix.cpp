#include "platform/DebugOutput.h"

namespace platform {

// A POSIX program has no system debugger channel; stderr is where such text goes.
void SetDebugOutputToSystem() {
    SetDebugOutputToStderr();
}

}  // namespace platform
