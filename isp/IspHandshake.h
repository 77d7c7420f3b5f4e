#pragma once
// The first part of a download: synchronise with the chip's ISP boot loader (after a
// handover from the instrument's resident boot loader when it answers first, or going
// on with a boot loader that a failed run left at its command prompt), confirm, set the
// oscillator, unlock, read the boot code version and identify the part. On the way it
// measures how long the link holds answers back (isp/IspPlan.h chooses the data lines'
// mode from that).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "isp/IspSession.h"
#include "outcome/Outcome.h"
#include "platform/Deadline.h"

class IspHandshake {
public:
    explicit IspHandshake(IspSession& session) : m_session(session), m_context(session.context) {}

    // Sets context.partIndex (0: not in the catalog) and the session's unlocked and
    // startTime.
    Outcome Run();

    // Whether the resident boot loader handed over, and the watchdog time it was given.
    bool WatchdogMode() const { return m_watchdogMode; }
    int64_t WatchdogSeconds() const { return m_watchdogSeconds; }
    // Whether a boot loader answered the synchronisation (or was found at its prompt).
    bool Synchronized() const { return m_synchronized; }
    // The part identification as read.
    uint32_t IdCode() const { return m_idCode; }
    // How long the link held the handshake's answers back beyond their wire time, in ms:
    // their first byte on a local port (a USB-serial bridge's latency timer), their last
    // behind a network serial server; negative when nothing was measured.
    double LinkLatencyMs() const;

private:
    Outcome Synchronize();
    Outcome Probe();
    void SettleAfterProbe();
    bool AnswersAtCommandPrompt();
    Outcome HandOverFromResident();
    Outcome ConfirmAndSetOscillator();
    Outcome Unlock();
    Outcome ReadBootCodeVersion();
    Outcome ReadPartId();
    void NoteLinkLatency(platform::MonotonicClock::time_point sentAt, size_t answerBytes);

    IspSession& m_session;
    IspContext& m_context;
    bool m_synchronized = false;
    int m_attempt = 0;
    bool m_promptTried = false;  // a boot loader at its command prompt was looked for
    bool m_atPrompt = false;     // it was there: no synchronisation needed
    bool m_watchdogMode = false;
    int m_handovers = 0;  // bounds the attempt counter's resets
    int64_t m_watchdogSeconds = 0;
    uint32_t m_idCode = 0;
    // How long each handshake exchange's answer came after its wire time allowed, in ms.
    std::vector<double> m_latencySamples;
};
