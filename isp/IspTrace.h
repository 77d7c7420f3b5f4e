#pragma once
// The ISP debug output of one programming run: its level, the floor a user asked for,
// where its messages go and the port they are tagged with. It travels in the run's
// IspContext, so two runs on two threads keep two separate traces.

#include <cstdint>
#include <string>

#include "platform/DebugOutput.h"

struct IspTrace {
    // A message (level 1 to 5) is emitted when its level is at or below this one. Each
    // run starts at 0; the download raises it while it synchronises.
    int32_t level = 0;
    // For a user who asks for more than the programmer's own levels give (zanfer-update
    // --trace=LEVEL): a message at or below the floor is emitted too. 0 adds nothing.
    // Only what is emitted follows it, nothing else (such as "debugout.bin").
    int32_t floor = 0;
    // Where the messages go, one call per message. Empty: the process's debug output
    // (platform::DebugOutput), as when no front end chose anything.
    platform::DebugSink sink;
    // When not empty, every line of the trace begins with this text and ": " (the
    // port's name), so that the traces of runs on several ports can be told apart.
    std::string portTag;
    // Where the converted image is written at level 4 and up, a debug aid; empty: it is
    // not written. A front end names a file of the user's or of the run's own folder,
    // never a fixed name in the current folder, which two runs would share.
    std::string debugImagePath;
    // Whether the next message begins a line; kept for the tag.
    bool atLineStart = true;
};
