#pragma once
// Requests to stop during a run: Ctrl-C, SIGTERM (kill) and SIGHUP (the terminal went
// away) all take one path. The first asks the run to stop (the programmer stops at its
// next polling point, starts the old code with its Go command, closes the port and so
// puts its settings back; the run's folders go); the process then ends with 128 plus
// the signal's number. A second one, and any number after it however fast they come,
// ends the process at once, always the same way: the main thread, which watches the
// runs, removes the temporary folders, puts the ports' settings back and writes what
// is due first. The handler itself never ends the process.

#include <functional>
#include <string>

#include "platform/Signals.h"

namespace cli {

class Console;

class InterruptGuard {
public:
    // Installs the handler for the guard's life. Whoever runs something that can be
    // cancelled polls Interrupted() and raises its own cancel flag.
    InterruptGuard();
    ~InterruptGuard();  // restores the previous handlers
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

    // True once a request to stop came.
    static bool Interrupted();
    // 128 plus the number of the first request's signal (130 for Ctrl-C).
    static int ExitStatus();
    // What the user is told about the first request, once: empty when nothing is due.
    // The watcher shows it through the console, whose lock keeps it out of a redrawn bar.
    static std::string TakeNotice();

    // The second request is left to the watcher, which polls EndRequested() and calls
    // EndNow().
    static bool EndRequested();
    // Removes every path registered below (files, or folders with all they hold), puts
    // the settings of every open serial port back, and ends the process with
    // ExitStatus(). Called on the main thread, never in the handler.
    [[noreturn]] static void EndNow();

    // Temporary files and folders that an abrupt end must not leave behind.
    static void RemoveAtAbruptEnd(const std::string& path);
    static void ForgetAtAbruptEnd(const std::string& path);

private:
    platform::InterruptHandler m_handler;
};

// Shows the notice of the first request to stop through the console, once.
void ShowStopNotice(Console& console);

// The main thread's watch over work that runs on other threads: polls while busy()
// holds, calling poll() each time. Once a request to stop has come, its notice goes to
// the console and cancel() is called on every poll; a second request ends the process
// (InterruptGuard::EndNow) after saying so and calling lastWords().
void WatchWhile(const std::function<bool()>& busy, const std::function<void()>& cancel,
                Console& console, const std::function<void()>& poll = {},
                const std::function<void()>& lastWords = {});

}  // namespace cli
