#include "app/dialog/DialogController.h"

#include <algorithm>
#include <optional>

#include "update/PortAccessAdvice.h"
#include "update/RunPolicy.h"
#include "update/UpdateSequence.h"

namespace {

const char kCancelText[] = "Cancel...";
const char kCancellingText[] = "Cancelling...";

// The code is quoted only where it means something to the factory: the stand-in that an
// exception leaves is no code of the programmer's, and the command line hides it too.
std::string RetryPrompt(const Outcome& outcome) {
    std::string prompt =
        "The update process failed, but simply retrying will typically resolve the "
        "problem. Would you like to retry?";
    if (std::optional<uint32_t> code = QuotedCode(outcome)) {
        prompt += " (EC " + std::to_string(*code) + ")";
    }
    return prompt;
}

// After a failed run, an attempt that finds nothing on the port: the unit is likely still
// in its boot loader, which answers only the programmer's first exchange of a session.
const char kPowerCycleAdvice[] =
    "A unit that a failed update left in its boot loader answers again only after a power "
    "cycle. Turn off the unit, wait a few seconds, then turn it back on (the display might "
    "remain blank, and this is okay), and click Update again.";

// Whether the run got as far as an instrument (or its boot loader) on the port.
// A run that leaves the unit without the firmware it was meant to get, for a reason
// other than the user's cancel or the unit not needing it.
bool RunFailed(const RunState& run) {
    if (run.autoMode) {
        return false;  // its summary tells port by port
    }
    switch (run.outcome.kind) {
        case OutcomeKind::Ok:
        case OutcomeKind::Cancelled:
        case OutcomeKind::AlreadyCurrent:
        case OutcomeKind::NewerBuild:
            return false;
        case OutcomeKind::PortBusy:
        case OutcomeKind::PortDenied:
        case OutcomeKind::PortNotOpened:
        case OutcomeKind::NoSync:
        case OutcomeKind::NoAnswer:
        case OutcomeKind::Refused:
        case OutcomeKind::EchoMismatch:
        case OutcomeKind::ChecksumNotAcknowledged:
        case OutcomeKind::TooLarge:
        case OutcomeKind::UnknownPart:
        case OutcomeKind::NoHandover:
        case OutcomeKind::ImageUnreadable:
        case OutcomeKind::OutOfMemory:
        case OutcomeKind::NoInstrument:
        case OutcomeKind::RejectedModel:
        case OutcomeKind::RejectedFlashType:
        case OutcomeKind::SlowOrInconsistent:
        case OutcomeKind::PortNotListed:
        case OutcomeKind::ReadFailed:
        case OutcomeKind::VerifyMismatch:
        case OutcomeKind::BackupFailed:
        case OutcomeKind::StoppedUnexpectedly:
            break;
    }
    return true;
}

bool ReachedTheUnit(const Outcome& outcome) {
    switch (outcome.kind) {
        case OutcomeKind::Cancelled:
        case OutcomeKind::PortBusy:
        case OutcomeKind::PortDenied:
        case OutcomeKind::PortNotOpened:
        case OutcomeKind::PortNotListed:
        case OutcomeKind::NoInstrument:
        case OutcomeKind::ImageUnreadable:
            return false;
        // Every other end comes after the unit, or its boot loader, was or may have been met.
        case OutcomeKind::Ok:
        case OutcomeKind::NoSync:
        case OutcomeKind::NoAnswer:
        case OutcomeKind::Refused:
        case OutcomeKind::EchoMismatch:
        case OutcomeKind::ChecksumNotAcknowledged:
        case OutcomeKind::TooLarge:
        case OutcomeKind::UnknownPart:
        case OutcomeKind::NoHandover:
        case OutcomeKind::OutOfMemory:
        case OutcomeKind::RejectedModel:
        case OutcomeKind::RejectedFlashType:
        case OutcomeKind::SlowOrInconsistent:
        case OutcomeKind::AlreadyCurrent:
        case OutcomeKind::NewerBuild:
        case OutcomeKind::ReadFailed:
        case OutcomeKind::VerifyMismatch:
        case OutcomeKind::BackupFailed:
        case OutcomeKind::StoppedUnexpectedly:
            break;
    }
    return true;
}

DialogLook StartedLook() {
    DialogLook look;
    look.running = true;
    look.updateText = kCancelText;
    return look;
}

// "%s: %d%% complete", put together piece by piece: the status text comes from the
// instrument's replies and is never read as a format. A message that ends a sentence
// gives up its full stop before the colon ("...failed: 22% complete", not
// "...failed.: 22%"); an ellipsis stays, it says the step goes on.
std::string StatusLine(const std::string& status, int percent) {
    if (percent <= 0) {
        return status;
    }
    std::string text = status;
    const bool fullStop = text.size() >= 2 && text.back() == '.' && text[text.size() - 2] != '.';
    if (fullStop) {
        text.pop_back();
    }
    return text + ": " + std::to_string(percent) + "% complete";
}

}  // namespace

DialogController::DialogController(DialogView& view, UpdateOptions& options,
                                   const RunLauncherFactory& launcherFactory, PortLister listPorts)
    : m_view(view),
      m_listPorts(std::move(listPorts)),
      m_launcher(launcherFactory(m_run, options, *this)) {}

DialogController::~DialogController() {
    // A worker that still waits with a message must not wait for a view that is gone;
    // the launcher then joins it.
    m_quitting = true;
    ReleaseWorkerMessage();
    m_launcher.reset();
}

void DialogController::FillPortList(bool selectNewPort, int selectedIndex) {
    std::vector<platform::PortInfo> now =
        m_listPorts ? m_listPorts() : std::vector<platform::PortInfo>{};
    const int selected = m_ports.Refill(std::move(now), selectedIndex, selectNewPort);
    m_view.ShowPorts(m_ports.Entries(), selected);
}

void DialogController::UpdateClicked(int selectedIndex) {
    UpdateClicked(m_ports.ChoiceAt(selectedIndex));
}

void DialogController::UpdateClicked(const PortChoice& choice) {
    if (m_run.busy) {
        ConfirmCancel();
        return;
    }
    m_choice = choice;
    StartRun();
}

bool DialogController::AcceptsDeviceChange() const {
    // busy covers the moment between the Update button and the worker's first step.
    return !m_run.busy && !m_launcher->WorkerRunning();
}

void DialogController::DeviceChanged() {
    if (AcceptsDeviceChange()) {
        m_view.StartTimer(DialogTimer::Refresh, kDeviceSettleMs);
    }
}

void DialogController::OnTimer(DialogTimer timer) {
    switch (timer) {
        case DialogTimer::Poll:
            Poll();
            break;
        case DialogTimer::Refresh:
            m_view.StopTimer(DialogTimer::Refresh);
            FillPortList(true, m_view.SelectedEntry());
            break;
    }
}

void DialogController::StartRun() {
    m_portResultsFrom = 0;
    m_restartNotice.clear();
    m_run.cancelRequested = false;
    m_run.busy = true;
    // A refresh now would change the choice under the run and its retry.
    m_view.StopTimer(DialogTimer::Refresh);
    m_look = StartedLook();
    m_view.Draw(m_look);
    if (!m_launcher->Start(m_choice.listed, m_choice.selectedNumber)) {
        m_run.busy = false;
        m_look = DialogLook{};
        m_view.Draw(m_look);
        m_view.ShowMessage(
            "The update could not be started: no worker thread could be created. Close other "
            "programs and try again.");
        return;
    }
    ++m_runNumber;
    m_view.StartTimer(DialogTimer::Poll, kPollIntervalMs);
}

void DialogController::ConfirmCancel() {
    const unsigned run = m_runNumber;
    m_cancelAsked = true;
    const bool yes = m_view.AskYesNo("Are you sure you want to cancel?");
    m_cancelAsked = false;
    // The run ended while the question was open: the poll closed it, and its answer has
    // nothing left to cancel. The result comes now, not over the question.
    if (m_resultWaits) {
        m_resultWaits = false;
        if (!m_quitting) {
            TellResult();
        }
        return;
    }
    if (!yes || m_quitting || !m_run.busy || run != m_runNumber) {
        return;
    }
    m_look.updateText = kCancellingText;
    m_look.updateEnabled = false;
    m_view.Draw(m_look);
    m_run.cancelRequested = true;
}

void DialogController::Poll() {
    if (m_run.busy) {
        const int percent = m_run.progressPercent;
        m_look.statusLine = StatusLine(m_run.StatusText(), percent);
        m_look.percent = std::clamp(percent, 0, 100);
        m_view.Draw(m_look);
        return;
    }
    m_view.StopTimer(DialogTimer::Poll);
    m_look = DialogLook{};
    m_view.Draw(m_look);
    if (m_quitting) {
        m_view.Quit();
        return;
    }
    m_view.RunEnded(RunFailed(m_run));
    if (m_cancelAsked) {
        m_resultWaits = true;
        m_view.CloseBoxes();
        return;
    }
    TellResult();
}

void DialogController::TellResult() {
    if (m_run.autoMode) {
        m_view.ShowMessage(AutoModeSummary());
        return;
    }
    const Outcome outcome = m_run.outcome;
    AdvisePowerCycle(outcome);
    if (outcome.IsReported()) {
        return;
    }
    if (outcome.IsOk()) {
        m_view.ShowMessage(m_restartNotice.empty()
                               ? std::string("The update was successful.")
                               : "The update was successful.\n\n" + m_restartNotice);
        return;
    }
    OfferRetry(outcome);
}

std::string DialogController::AutoModeSummary() const {
    std::string summary = "Auto-update results:\n\n";
    for (const std::string& result : m_run.results) {
        summary += result + "\n";
    }
    // With no port listed the run handles none and says nothing; an empty list of
    // results would read as if something had been done.
    if (m_run.results.empty() && m_choice.listed.empty()) {
        summary += "No serial port was found.\n";
    }
    return summary;
}

// The command line gives the same advice whenever nothing answered; the dialog gives it
// where it is likely to be the cause, after a failed run, so that a port with no unit on
// it is not met with it.
void DialogController::AdvisePowerCycle(const Outcome& outcome) {
    if (ReachedTheUnit(outcome)) {
        m_unitMayWait = !outcome.IsOk() && !outcome.IsReported();
        return;
    }
    if (m_unitMayWait && outcome.kind == OutcomeKind::NoInstrument) {
        m_view.ShowMessage(kPowerCycleAdvice);
    }
}

void DialogController::OfferRetry(const Outcome& outcome) {
    const bool retry = m_view.AskYesNo(RetryPrompt(outcome));
    if (m_quitting) {
        return;
    }
    if (!retry) {
        m_view.ShowMessage(
            "If you continue to experience problems, please contact your distributor or Zanfer "
            "Instruments for assistance.");
        return;
    }
    m_view.ShowMessage(
        "Turn off the unit, wait a few seconds, then turn it back on. The display might remain "
        "blank, and this is okay. Once you have done this, press OK to continue.");
    if (m_quitting) {
        return;
    }
    StartRun();
}

void DialogController::RequestQuit() {
    if (m_quitting.exchange(true)) {
        return;
    }
    ReleaseWorkerMessage();
    m_view.CloseBoxes();
    if (!m_run.busy) {
        m_view.StopTimer(DialogTimer::Poll);
        m_view.Quit();
        return;
    }
    // The same cancel as a confirmed one; the poll quits when the worker has finished.
    m_look.updateText = kCancellingText;
    m_look.updateEnabled = false;
    m_view.Draw(m_look);
    m_run.cancelRequested = true;
}

void DialogController::ShowMessage(const std::string& text) {
    std::unique_lock<std::mutex> lock(m_mailMutex);
    // Once the program is ending nobody is there to read it, and the worker must not
    // wait for an answer.
    if (m_quitting) {
        return;
    }
    m_mailText = text;
    m_mail = Mail::Waiting;
    m_view.WakeForWorkerMessage();
    m_mailDone.wait(lock, [this] { return m_mail == Mail::None || m_quitting; });
    m_mail = Mail::None;
}

void DialogController::DeliverWorkerMessage() {
    std::string text;
    {
        std::lock_guard<std::mutex> lock(m_mailMutex);
        // A wake may come twice, or while its message is already on the screen.
        if (m_mail != Mail::Waiting) {
            return;
        }
        m_mail = Mail::Showing;
        text = m_mailText;
    }
    if (!m_quitting) {
        m_view.ShowRunMessage(text);
    }
    ReleaseWorkerMessage();
}

void DialogController::ReleaseWorkerMessage() {
    std::lock_guard<std::mutex> lock(m_mailMutex);
    if (m_mail != Mail::Showing && !m_quitting) {
        return;
    }
    m_mail = Mail::None;
    m_mailDone.notify_all();
}

void DialogController::PortFinished(const PortReport& report) {
    std::string advice;
    if (report.outcome.IsPortFailure()) {
        advice = PortAccessAdvice(report.port.devicePath, report.outcome.systemError);
    }
    // In auto mode the worker is still the only writer of the results.
    if (m_run.autoMode) {
        if (!advice.empty()) {
            m_run.results.push_back(std::move(advice));
        }
        NameThePortInItsResults(report);
        return;
    }
    m_restartNotice = RestartNotice(report);
    if (!advice.empty()) {
        ShowMessage(advice);
    }
}

// The summary lists every port's results one after the other: one that does not say
// which port it is about ("Unable to communicate with the instrument...") gets the
// port's name before it, as the others carry it in their words.
void DialogController::NameThePortInItsResults(const PortReport& report) {
    std::vector<std::string>& results = m_run.results;
    if (const std::string notice = RestartNotice(report); !notice.empty()) {
        results.push_back(notice);
    }
    const std::string& name = report.port.name;
    for (std::size_t i = std::min(m_portResultsFrom, results.size()); i < results.size(); ++i) {
        if (!name.empty() && results[i].find(name) == std::string::npos) {
            results[i] = name + ": " + results[i];
        }
    }
    m_portResultsFrom = results.size();
}
