#pragma once
// The signals the programs take: Ctrl-C in the command line, the stop and power-cycle
// requests of the simulator, the end of the dialog program, and which threads receive
// them.

#include <initializer_list>
#include <memory>

namespace platform {

enum class Signal { Interrupt, Terminate, HangUp, User1 };

// Runs the handler, for the guard's life, on each request to stop: Ctrl-C (Interrupt),
// kill's default (Terminate) and the terminal going away (HangUp); on Windows Ctrl-C and
// Ctrl-Break, both as Interrupt. Restores the handlers before it when it goes. The
// handler runs in signal context, and on Windows in the console's control thread: it may
// only set lock-free std::atomic flags and call the functions below that say they are
// safe there. System calls it interrupts are restarted. The thread that makes the guard
// takes the requests even when the mask it was started with blocked them.
class InterruptHandler {
public:
    explicit InterruptHandler(void (*handler)(Signal));
    ~InterruptHandler();
    InterruptHandler(const InterruptHandler&) = delete;
    InterruptHandler& operator=(const InterruptHandler&) = delete;

private:
    struct Previous;
    std::unique_ptr<Previous> m_previous;
};

// Keeps the signals from the calling thread, and from every thread it starts while the
// block lasts, until the block ends: then they are delivered as before.
class SignalBlock {
public:
    explicit SignalBlock(std::initializer_list<Signal> blocked);
    ~SignalBlock();
    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;

    // Waits for one of the blocked signals and takes it; false when the wait failed.
    bool Wait(Signal& received);

private:
    struct Masks;
    std::unique_ptr<Masks> m_masks;
};

// The signals as a descriptor to watch, for a program that ends in its own way from its
// event loop: while the watch lasts, each of them writes a byte to a pipe instead of
// taking its default action. One watch at a time in a process; the handlers before it
// are restored when it goes. System calls the signals interrupt are restarted.
class SignalWatch {
public:
    explicit SignalWatch(std::initializer_list<Signal> watched);
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    // False when no pipe could be made, or another watch is active: then the signals
    // keep their actions.
    bool IsValid() const;
    // Readable once one of the signals came.
    int Fd() const;
    // Takes what the signals wrote; true when at least one had come.
    bool Take();

private:
    struct Handlers;
    std::unique_ptr<Handlers> m_handlers;
};

// 128 plus the signal's number, as a shell reports a process that the signal ended
// (130 for Ctrl-C). Safe in a signal handler.
int ExitStatusFor(Signal signal);
// A reader that goes away (zanfer-update ... | head) makes writes fail instead of
// ending the process.
void IgnoreBrokenPipe();
// Ends the process with the status at once: no destructors, no buffered output, no
// exit handlers. Safe in a signal handler.
[[noreturn]] void EndProcessNow(int status);

}  // namespace platform
