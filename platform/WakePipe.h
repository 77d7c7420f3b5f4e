#pragma once
// A descriptor that one thread waits on and another wakes: a thread that sleeps in a
// wait on its own descriptors can be told that something changed (stop, power cycle).

#include <memory>
#include <string>

#include "platform/Deadline.h"

namespace platform {

class WakePipe {
public:
    WakePipe();
    ~WakePipe();
    WakePipe(const WakePipe&) = delete;
    WakePipe& operator=(const WakePipe&) = delete;

    // On failure LastErrorText() tells why.
    bool Open();
    void Close();
    bool IsOpen() const;
    // From any thread: ends a Wait() that runs now or the next one. Harmless when closed.
    void Wake();

    // A descriptor watched beside the wake-up: for input, and for room to write when asked.
    // Windows has no such descriptors: there fd stays negative and only the wake-up and
    // the time end a wait.
    struct Watched {
        int fd = -1;  // none when negative
        bool output = false;
    };
    // Whether the requests to stop (InterruptHandler's signals) reach the thread while it
    // waits, whatever its mask: a thread that looks for them between its waits must hear
    // them even when its mask was left blocking them (a mask survives exec, and a library
    // that restores masks across threads can hand one thread another's).
    enum class StopRequests { AsMasked, Heard };
    // Sleeps until a wake-up, until the watched descriptor is ready (or hung up), or until
    // the deadline (Deadline::Never(): no limit), never before it otherwise. Takes the
    // wake-ups that came. False when a signal ended the wait before anything happened.
    bool Wait(Watched watched, const Deadline& until,
              StopRequests stopRequests = StopRequests::AsMasked);

    const std::string& LastErrorText() const { return m_lastErrorText; }

private:
    // The system's objects: the two ends of a pipe, or an event.
    struct Ends;
    std::unique_ptr<Ends> m_ends;
    std::string m_lastErrorText;
};

}  // namespace platform
