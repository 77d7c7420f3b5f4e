#include "isp/IspHandshake.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "isp/IspLineIo.h"
#include "isp/IspPlan.h"
#include "isp/IspReply.h"
#include "isp/IspTiming.h"
#include "isp/LpcParts.h"

namespace {

constexpr int kSyncAttempts = 70;
// A resident boot loader hands over once. One that still answers "Bootloader" after this
// many handovers never reaches the chip's ISP boot loader, and each watchdog command
// re-arms its watchdog, so the unit would not restart either: the run ends there.
constexpr int kMaxHandovers = 3;

// The unlock code that the NXP ISP protocol defines for its unlock command.
constexpr const char* kUnlockCommand = "U 23130\r\n";
// The instrument's resident boot loader: after this Go the ISP boot loader answers.
constexpr const char* kResidentGoCommand = "G 10356\r\n";

}  // namespace

Outcome IspHandshake::Run() {
    using Step = Outcome (IspHandshake::*)();
    for (Step step :
         {&IspHandshake::Synchronize, &IspHandshake::ConfirmAndSetOscillator, &IspHandshake::Unlock,
          &IspHandshake::ReadBootCodeVersion, &IspHandshake::ReadPartId}) {
        if (Outcome result = (this->*step)(); !result.IsOk()) {
            return result;
        }
    }
    return Outcome::Success();
}

Outcome IspHandshake::Synchronize() {
    m_context.trace.level = 3;
    IspDebugPrint(m_context, 2, "Synchronizing (ESC to abort)");
    IspDebugPrint(m_context, 2, "Loop Start");
    for (m_attempt = 0; !m_synchronized && m_attempt < kSyncAttempts; ++m_attempt) {
        if (m_context.cancel.load()) {
            return m_session.Cancel();
        }
        IspDebugPrint(m_context, 2, "Loop Top");
        IspDebugPrint(m_context, 2, ".");
        if (Outcome result = Probe(); !result.IsOk()) {
            return result;
        }
    }
    IspDebugPrint(m_context, 2, "Loop Exit");
    if (!m_synchronized) {
        IspDebugPrint(m_context, 1, " no answer on '?'\n");
        return Outcome::NoSync();
    }
    IspDebugPrint(m_context, 2, " OK\n");
    return Outcome::Success();
}

Outcome IspHandshake::Probe() {
    IspSend(m_context, "?");
    m_session.ClearReply();
    m_session.Receive(1, kIspProbeBudget);
    std::string_view rest = IspStripProbeReply(m_session.Reply());
    if (rest != "Synchronized\r\n" && rest != "Bootloader\r\n") {
        SettleAfterProbe();
        rest = IspStripProbeReply(m_session.Reply());
    }
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "StrippedAnswer(Length=%ld): '",
                  static_cast<long>(rest.size()));
    IspDebugDump(m_context.trace, 3, rest.data(), rest.size(), prefix);
    if (rest == "Bootloader\r\n" && !m_context.ignoreBootloaderReply) {
        if (m_handovers >= kMaxHandovers) {
            IspDebugPrint(m_context, 1, "No handover: still 'Bootloader' after %d handovers\n",
                          m_handovers);
            return Outcome::NoHandover();
        }
        return HandOverFromResident();
    }
    m_session.startTime = IspTimeNow();
    bool echoed = m_session.Reply().find('?') != std::string_view::npos;
    if (rest.empty() && echoed && !m_promptTried) {
        m_promptTried = true;
        if (AnswersAtCommandPrompt()) {
            m_synchronized = m_atPrompt = true;
            IspDebugPrint(m_context, 2, "Boot loader already at its command prompt");
            return Outcome::Success();
        }
    }
    if (rest == "Synchronized\r\n") {
        m_synchronized = true;
        IspDebugPrint(m_context, 2, "Synchronized");
    } else {
        IspResetToIsp(m_context);
    }
    return Outcome::Success();
}

// A boot loader that a failed run left at its command prompt no longer measures the baud
// rate: it echoes the probe like any character, and answers nothing until a line ends.
// Given one, it takes the probes for an unknown command and then answers the part
// identification in its own format: the run goes on from there, with the baud rate it
// measured before, without a power cycle. A chip still waiting for its first "?" never
// echoes one, so only an echo leads here.
bool IspHandshake::AnswersAtCommandPrompt() {
    // Lines: the end of the probes' line and its status, the command's echo, its status
    // and the identification.
    constexpr int kPromptCheckLines = 5;
    IspSend(m_context, "\r\nJ\r\n");
    m_session.Receive(kPromptCheckLines, kIspConfirmBudget);
    return IspAnswersAtCommandPrompt(m_session.Reply());
}

// Waits until the line has been quiet for kIspProbeQuiet since the last byte came. What
// comes meanwhile is the rest of this probe's answer (no other probe is out), so it is
// added to the reply; a line that never falls quiet is given up after a limit.
void IspHandshake::SettleAfterProbe() {
    const platform::Deadline limit(kIspProbeSettleLimit);
    auto lastByte = !m_session.Reply().empty() ? platform::MonotonicClock::now()
                                               : platform::MonotonicClock::now() - kIspProbeQuiet;
    while (!m_session.ReplyFull() && !m_context.port.Gone()) {
        auto quietAt = std::min(lastByte + kIspProbeQuiet, limit.End());
        const platform::Deadline until = platform::Deadline::At(quietAt);
        if (until.Expired()) {
            break;
        }
        if (m_session.ReadMore(until)) {
            lastByte = platform::MonotonicClock::now();
        }
    }
}

// The instrument's resident boot loader answered: give it a watchdog time long enough
// for the whole download and the run's reads, then let it start the chip's ISP boot loader. Its
// watchdog restarts the instrument when the download is done.
Outcome IspHandshake::HandOverFromResident() {
    m_watchdogSeconds = IspWatchdogSeconds(m_context.imageSize, m_context.baudRate) +
                        IspReadSeconds(m_context.readBytes, m_context.baudRate);
    int64_t count = IspWatchdogCount(m_context.oscillatorKHz, m_watchdogSeconds);
    IspDebugPrint(m_context, 2, "Entering ISP; re-synchronizing (watchdog = %ld seconds)\n",
                  static_cast<long>(m_watchdogSeconds));
    char command[32];
    std::snprintf(command, sizeof command, "T %lu\r\n",
                  static_cast<unsigned long>(static_cast<uint32_t>(count)));
    IspSend(m_context, command);
    m_session.Receive(1, kIspWatchdogBudget);
    if (!m_session.ReplyIs("OK\r\n")) {
        IspDebugPrint(m_context, 2, "No answer on 'watchdog timer set'\n");
        return Outcome::NoAnswer(IspStep::Watchdog);
    }
    IspSend(m_context, kResidentGoCommand);
    IspPause(m_context, kIspResidentHandoverWait);
    m_attempt = 0;  // with the loop's advance, 69 further attempts remain
    ++m_handovers;
    m_watchdogMode = true;
    return Outcome::Success();
}

Outcome IspHandshake::ConfirmAndSetOscillator() {
    if (m_atPrompt) {
        m_context.trace.level = 2;  // as after a confirmation
        return Outcome::Success();
    }
    IspSend(m_context, "Synchronized\r\n");
    m_session.Receive(2, kIspConfirmBudget);
    if (!m_session.ReplyIs("Synchronized\r\nOK\r\n") &&
        !m_session.ReplyIs("Synchronized\rOK\r\n")) {
        IspDebugPrint(m_context, 1, "No answer on 'Synchronized'\n");
        return Outcome::NoAnswer(IspStep::SyncConfirm);
    }
    m_context.trace.level = 2;
    IspDebugPrint(m_context, 3, "Synchronized 1\n");
    IspDebugPrint(m_context, 3, "Setting oscillator\n");
    std::string command = m_context.oscillatorKHz + "\r\n";
    IspSend(m_context, command.c_str());
    m_session.Receive(2, kIspConfirmBudget);
    if (!m_session.ReplyIs(command + "OK\r\n")) {
        IspDebugPrint(m_context, 1, "No answer on Oscillator-Command\n");
        return Outcome::NoAnswer(IspStep::Oscillator);
    }
    return Outcome::Success();
}

Outcome IspHandshake::Unlock() {
    IspDebugPrint(m_context, 3, "Unlock\n");
    auto sentAt = platform::MonotonicClock::now();
    if (!m_session.Command("%s", kUnlockCommand)) {
        IspDebugPrint(m_context, 1, "Unlock-Command:\n");
        return m_session.Refused(IspStep::Unlock);
    }
    m_session.unlocked = true;
    NoteLinkLatency(sentAt, m_session.Reply().size());
    return Outcome::Success();
}

Outcome IspHandshake::ReadBootCodeVersion() {
    IspDebugPrint(m_context, 2, "Read bootcode version: ");
    auto sentAt = platform::MonotonicClock::now();
    IspSend(m_context, "K\r\n");
    m_session.Receive(4, kIspCommandBudget);
    if (!m_session.ReplyStartsWith("K\r\n")) {
        IspDebugPrint(m_context, 1, "no answer on Read Boot Code Version\n");
        return Outcome::NoAnswer(IspStep::BootCodeVersion);
    }
    NoteLinkLatency(sentAt, m_session.Reply().size());
    std::string_view version;
    if (IspBootCodeVersionText(m_session.Reply(), version)) {
        IspDebugPrint(m_context, 2, "%.*s", static_cast<int>(version.size()), version.data());
    } else {
        IspDebugPrint(m_context, 2, "unknown\n");
    }
    return Outcome::Success();
}

Outcome IspHandshake::ReadPartId() {
    IspDebugPrint(m_context, 2, "Read part ID: ");
    auto sentAt = platform::MonotonicClock::now();
    IspSend(m_context, "J\r\n");
    m_session.Receive(3, kIspCommandBudget);
    if (!m_session.ReplyStartsWith("J\r\n")) {
        IspDebugPrint(m_context, 1, "no answer on Read Part Id\n");
        return Outcome::NoAnswer(IspStep::PartId);
    }
    NoteLinkLatency(sentAt, m_session.Reply().size());
    IspPartIdReply id = IspParsePartId(m_session.Reply());
    m_context.partIndex = LpcFindPart(id.idCode);
    if (m_context.partIndex != 0) {
        const LpcPart& part = LpcPartTable[m_context.partIndex];
        IspDebugPrint(m_context, 2, "LPC%d, %d kiB ROM / %d kiB SRAM", part.partNumber,
                      part.flashKiB, part.ramKiB);
    } else {
        IspDebugPrint(m_context, 2, "unknown");
    }
    IspDebugPrint(m_context, 2, " (%.*s)\n", static_cast<int>(id.digits.size()), id.digits.data());
    m_idCode = id.idCode;
    return Outcome::Success();
}

// The chip echoes each character once it has come whole, so the first byte of a
// handshake exchange's answer leaves the chip two character times after the command
// began to go out, and the last of its answerBytes (echo included) one character time
// after that many; what came later the link held back. Behind a USB-serial bridge the
// first byte's wait is the bridge's latency timer whatever the answer's length (a short
// answer goes whole when the timer runs out). A network serial server sends what it has
// gathered once the line has been quiet a little while, so there the last byte's wait is
// the one that does not depend on the answer's length.
void IspHandshake::NoteLinkLatency(platform::MonotonicClock::time_point sentAt,
                                   size_t answerBytes) {
    const auto now = platform::MonotonicClock::now();
    if (m_context.firstAnswerByteAt < sentAt) {
        return;  // nothing came
    }
    auto took = m_context.port.IsNetworkPort()
                    ? now - sentAt - IspLineTime(m_context, answerBytes + 1)
                    : m_context.firstAnswerByteAt - sentAt - IspLineTime(m_context, 2);
    m_latencySamples.push_back(std::chrono::duration<double, std::milli>(took).count());
}

// The least of the samples: what the link holds back is the same for each of these
// short answers, and the host's scheduling can only add to it, so an exchange that a
// busy host took late does not make the link look slow. Negative when nothing was
// measured.
double IspHandshake::LinkLatencyMs() const {
    if (m_latencySamples.empty()) {
        return -1;
    }
    return std::max(*std::min_element(m_latencySamples.begin(), m_latencySamples.end()), 0.0);
}
