#pragma once
// The process-wide switches that steer an update. Set from the command line at start,
// toggled by the hidden buttons on the user-interface thread, read by the worker.

#include <atomic>
#include <string>

#include "isp/IspPlan.h"

struct UpdateOptions {
    std::atomic<bool> forceUpdate{false};            // program whatever the unit's build
    std::atomic<bool> bypassBootloaderCheck{false};  // skip the first boot-loader attempt
    std::atomic<bool> only38400Baud{false};          // only chooses the 9600-baud button's message
    // How the data lines go (IspRunOptions): by default the run chooses from the link it
    // measures; the command line can ask for a stream (--fast) or forbid it (--no-fast).
    std::atomic<IspLineMode> lineMode{IspLineMode::Auto};
    // The front end's words on how to ask for a stream, told after the words about a slow
    // link; empty where it offers none. Set before the update starts.
    std::string streamHint;
};

// Reads the switches "/b" and "/f" from the command-line text (the text after the
// program's name): tokens split at "/", each judged by its first character alone,
// case-insensitively.
void ParseCommandLine(const std::string& commandLine, UpdateOptions& options);
