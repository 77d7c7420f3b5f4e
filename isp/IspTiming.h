#pragma once
// Every time the ISP programmer waits for, in one place. Each receive limit below is the
// longest its wait can last, whatever the line does: a receive computes its deadline once
// and gives every read beneath it only what remains (IspReceive).

#include <chrono>
#include <cstdint>

// The boot loader's line rate: the instrument's resident boot loader and the chip's ISP
// boot loader both run at the rate of the instrument's command interface.
inline constexpr int32_t kIspBaud = 38400;

// A wait looks at the caller's cancel flag at least this often, so that a cancel ends
// it promptly however long the wait and whatever the line does. A wait still wakes at
// once when its bytes come.
inline constexpr auto kIspCancelPoll = std::chrono::milliseconds(100);
// While the echo of a write is still on its way, a receive that has part of its answer
// over a link faster than the run's rate (a pseudo-terminal paced above it, or not at
// all) waits up to this long before it reads again: a few wake-ups per line instead of
// one per byte, and the answer at most this much later. On a line at the run's rate it
// sleeps until the echo can be whole (IspReceive).
inline constexpr auto kIspEchoBatch = std::chrono::milliseconds(2);
// Once a cancel has come in the middle of a write to the chip's RAM, the rest of the
// write is sent so that the boot loader is back at its command prompt for the Go. A unit
// whose echo has stopped for this long meanwhile is taken as gone: a bridge's latency
// timer (16 ms) and the chip's line-end work (1 ms) are far shorter.
inline constexpr auto kIspCancelQuiet = std::chrono::milliseconds(300);
// A write that the device has not taken within this time is given up: a stalled
// USB-serial bridge must end the exchange, not hang the run. A command line of 63
// characters takes 16 ms at 38400 baud.
inline constexpr auto kIspWriteTimeout = std::chrono::milliseconds(2000);

// DTR/RTS reset pulse: hold reset, purge, release reset with the boot-loader request
// (RTS) still held long enough for the chip to sample it, then release everything.
inline constexpr auto kIspResetHold = std::chrono::milliseconds(100);
inline constexpr auto kIspResetPurgeSettle = std::chrono::milliseconds(100);
inline constexpr auto kIspResetBootRequest = std::chrono::milliseconds(500);

// The switch-over: the instrument shows its update screen on the first command, then
// hands the port to a boot loader within 2500 ms of the second.
inline constexpr auto kIspBetweenSwitchOverCommands = std::chrono::milliseconds(1000);
inline constexpr auto kIspBootLoaderTakeOver = std::chrono::milliseconds(2500);

// Receive limits of the exchanges.
// The probe's window: a USB-serial bridge holds received bytes until a 62-byte packet
// is full or its latency timer runs out (16 ms by default on the commonest adapters),
// so "Synchronized\r\n" reaches the host up to about 20 ms after the "?". 50 ms leaves
// a wide margin and keeps a silent port at 70 x 50 ms, 3.5 s in all.
inline constexpr auto kIspProbeBudget = std::chrono::milliseconds(50);
// The resident boot loader acknowledges its watchdog command as soon as the line is in.
inline constexpr auto kIspWatchdogBudget = std::chrono::milliseconds(100);
// The synchronisation confirmation and the oscillator frequency.
inline constexpr auto kIspConfirmBudget = std::chrono::milliseconds(1000);
// Every command, data line and checksum: far beyond the slowest answer, a sector erase,
// which the LPC2000 data sheets give as a few hundred milliseconds.
inline constexpr auto kIspCommandBudget = std::chrono::milliseconds(5000);

// A read of memory waits this long beyond the line time of a group (or of the echo of
// its answer) before it takes the group as lost: far beyond a bridge's latency timer and
// a busy host, and short enough that a unit gone silent ends the read soon.
inline constexpr auto kIspReadSilence = std::chrono::milliseconds(1000);

// Before the next probe goes out the line must have been quiet this long, so that the
// tail of a late answer is never taken for the answer to the next probe (which would
// reach a chip that already waits for the confirmation). Longer than a bridge's
// latency timer, with room for a busy host to be late in taking the bytes.
inline constexpr auto kIspProbeQuiet = std::chrono::milliseconds(30);
// A line that keeps talking (a running instrument sending text) gets no longer than
// this to fall quiet.
inline constexpr auto kIspProbeSettleLimit = std::chrono::milliseconds(500);

// After its Go the resident boot loader needs this long to start the chip's ISP boot
// loader.
inline constexpr auto kIspResidentHandoverWait = std::chrono::milliseconds(200);
