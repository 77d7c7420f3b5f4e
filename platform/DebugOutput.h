#pragma once
// The per-message text sink that stands in for the system debugger output.
// One call is one message. Off by default: messages go nowhere until a sink is set.

#include <functional>
#include <string>

namespace platform {

using DebugSink = std::function<void(const std::string& message)>;

// Hands one message to the current sink, if there is one. Any thread may call it.
void DebugOutput(const std::string& message);
// Replaces the sink; an empty function turns the output off. Returns the previous sink.
DebugSink SetDebugSink(DebugSink sink);
// Sends every message to stderr, unchanged.
void SetDebugOutputToStderr();
// Sends every message to the system's debug output: OutputDebugString on Windows when
// a debugger is attached, stderr otherwise.
void SetDebugOutputToSystem();
// True when a sink is set, so callers can skip formatting text nobody will see.
bool DebugOutputEnabled();

}  // namespace platform
