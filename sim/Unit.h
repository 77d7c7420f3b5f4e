#pragma once
// What a personality of the instrument (running firmware, resident boot loader, ISP
// boot loader) may do with the unit it runs on: answer on the line, record events,
// hand the line to another personality, reach the flash and the options.

#include <string>
#include <string_view>

#include "sim/Event.h"
#include "sim/Flash.h"
#include "sim/Options.h"
#include "sim/SimulatedInstrument.h"

namespace sim {

class Unit {
public:
    virtual ~Unit() = default;

    // Queues bytes for the line (paced when pacing is on).
    virtual void Send(std::string_view bytes) = 0;
    // Same, leaving no earlier than delayMs after the byte being handled; what was queued
    // before still goes first.
    virtual void SendLater(std::string_view bytes, double delayMs) = 0;
    // Adds an event stamped with the time of the byte being handled.
    virtual void Record(Event event) = 0;
    // Time of the byte being handled, in milliseconds since the simulator started.
    virtual double NowMs() const = 0;
    // The chip's code works for this long after the byte being handled before it reads
    // the line again: bytes that the UART completes meanwhile wait in its receive FIFO,
    // and those beyond its depth are lost. Only a paced line has a pace to lose them at.
    virtual void BusyFor(double ms) = 0;

    // Starts another personality (the current one is destroyed after its byte).
    virtual void EnterMode(Mode mode, const std::string& reason) = 0;
    // Starts the firmware switch-over: after the configured delay a boot loader answers.
    virtual void StartSwitchOver() = 0;
    // The resident boot loader's watchdog: resets the unit after this many milliseconds.
    virtual void ArmWatchdog(double ms) = 0;
    virtual void DisarmWatchdog() = 0;
    // Starts code from flash as the chip's boot code does: the firmware when valid
    // vectors lead to intact code, a hang when the code changed under them, the ISP boot
    // loader when the vectors are not valid.
    virtual void RunUserCode(const std::string& reason) = 0;

    virtual Flash& GetFlash() = 0;
    virtual const Options& GetOptions() const = 0;

    // Counters for the closing summary and the faults that count lines and blocks.
    virtual long NextDataLineNumber() = 0;
    virtual long NextChecksumBlockNumber() = 0;
    virtual long NextIdentifyQueryNumber() = 0;
    // Data lines that reads of memory sent this session (1 = the first).
    virtual long NextReadLineNumber() = 0;
    // True once per session, at the first compare that passed over flash, when the
    // flash-drift fault is on.
    virtual bool TakeFlashDrift() = 0;
    // True once per session when there is unsolicited text to send.
    virtual bool TakeUnsolicitedText() = 0;
    // True when the refusal fault applies to this command letter now (and uses it up
    // when it is a one-time refusal).
    virtual bool TakeRefusal(char command) = 0;
};

// A personality: consumes the received bytes one at a time.
class Personality {
public:
    virtual ~Personality() = default;
    virtual void OnByte(unsigned char byte) = 0;
};

}  // namespace sim
