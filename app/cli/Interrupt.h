#pragma once
// Ctrl-C during a run: the first one asks the run to stop (the programmer stops at its
// next polling point, starts the old code with its Go command and closes the port);
// a second one ends the process at once, with status 130.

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
};

}  // namespace cli
