#pragma once
// Ctrl-C during a run: the first one asks the run to stop (the programmer stops at its
// next polling point, starts the old code with its Go command and closes the port);
// a second one ends the process at once, with status 130.

#include <string>

#include "platform/Signals.h"

namespace cli {

class InterruptGuard {
public:
    // Installs the SIGINT handler for the guard's life. Whoever runs something that can
    // be cancelled polls Interrupted() and raises its own cancel flag.
    InterruptGuard();
    ~InterruptGuard();  // restores the previous handler
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

    // True once a Ctrl-C came.
    static bool Interrupted();

    // While a run is watched, a second Ctrl-C is left to the watcher, which polls
    // EndRequested() and calls EndNow(): so the run's temporary files go with it.
    // Elsewhere the handler itself ends the process at once.
    static void SetWatched(bool watched);
    static bool EndRequested();
    // Removes every path registered below (files, or folders with all they hold) and
    // ends the process with status 130.
    [[noreturn]] static void EndNow();

    // Temporary files and folders that an abrupt end must not leave behind.
    static void RemoveAtAbruptEnd(const std::string& path);
    static void ForgetAtAbruptEnd(const std::string& path);

private:
    platform::InterruptHandler m_handler;
};

}  // namespace cli
