#pragma once
// What one read of a POSIX serial port means, from what poll() said of the descriptor
// and what read() then returned. The port runs non-canonical with VMIN and VTIME 0, so a
// read that finds nothing returns 0 at once: another program that reads the same tty
// without a lock can take the bytes between the poll and the read, and that 0 is no
// hang-up. A line that hung up says so in poll's events (POLLHUP; POLLERR or POLLNVAL
// for a descriptor that failed), or the read fails with an error.

namespace platform {

enum class SerialReadVerdict {
    Data,        // bytes were read
    NothingYet,  // nothing to read now; the port stays usable
    HungUp,      // the line hung up: the other end is gone
    Failed,      // the read failed; the error tells how (an I/O error also means gone)
};

// revents: poll's events for the port; got: what read() returned; error: errno after a
// read that returned -1.
SerialReadVerdict JudgeSerialRead(short revents, long got, int error);

}  // namespace platform
