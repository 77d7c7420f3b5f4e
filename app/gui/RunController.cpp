#include "app/gui/RunController.h"

#include <QMetaObject>
#include <algorithm>

#include "update/PortAccessAdvice.h"
#include "update/UpdateSequence.h"

namespace {

const QString kIdleText = QStringLiteral("Update");
const QString kCancelText = QStringLiteral("Cancel...");
const QString kCancellingText = QStringLiteral("Cancelling...");

QString RetryPrompt(uint32_t code) {
    return QStringLiteral(
               "The update process failed, but simply retrying will typically resolve the "
               "problem. Would you like to retry? (EC %1)")
        .arg(code);
}

RunLook StartedLook() {
    RunLook look;
    look.running = true;
    look.updateText = kCancelText;
    return look;
}

// The status text comes from the instrument's replies and may hold "%1" itself: one
// substitution pass, so that nothing in it is taken for a place marker.
QString StatusLine(const QString& status, int percent) {
    if (percent <= 0) {
        return status;
    }
    return QStringLiteral("%1: %2% complete").arg(status, QString::number(percent));
}

}  // namespace

RunController::RunController(RunView& view, UpdateOptions& options,
                             const RunLauncherFactory& launcherFactory, QObject* parent)
    : QObject(parent), m_view(view), m_launcher(launcherFactory(m_run, options, *this)) {
    m_pollTimer.setInterval(kPollIntervalMs);
    connect(&m_pollTimer, &QTimer::timeout, this, &RunController::Poll);
}

RunController::~RunController() = default;

void RunController::UpdateClicked(const PortChoice& choice) {
    if (m_run.busy) {
        ConfirmCancel();
        return;
    }
    m_choice = choice;
    StartRun();
}

bool RunController::AcceptsDeviceChange() const {
    // busy covers the moment between the Update button and the worker's first step.
    return !m_run.busy && !m_launcher->WorkerRunning();
}

void RunController::StartRun() {
    m_run.cancelRequested = false;
    m_run.busy = true;
    m_look = StartedLook();
    m_view.Draw(m_look);
    if (!m_launcher->Start(m_choice.listed, m_choice.selectedNumber)) {
        m_run.busy = false;
        m_look = RunLook{};
        m_view.Draw(m_look);
        m_view.ShowMessage(
            QStringLiteral("The update could not be started: no worker thread could be "
                           "created. Close other programs and try again."));
        return;
    }
    ++m_runNumber;
    m_pollTimer.start();
}

void RunController::ConfirmCancel() {
    const unsigned run = m_runNumber;
    const bool yes = m_view.AskYesNo(QStringLiteral("Are you sure you want to cancel?"));
    // The run may have ended while the question was open; then there is nothing to cancel.
    if (!yes || m_quitting || !m_run.busy || run != m_runNumber) {
        return;
    }
    m_look.updateText = kCancellingText;
    m_look.updateEnabled = false;
    m_view.Draw(m_look);
    m_run.cancelRequested = true;
}

void RunController::Poll() {
    if (m_run.busy) {
        const int percent = m_run.progressPercent;
        m_look.statusLine = StatusLine(QString::fromStdString(m_run.StatusText()), percent);
        m_look.percent = std::clamp(percent, 0, 100);
        m_view.Draw(m_look);
        return;
    }
    m_pollTimer.stop();
    m_look = RunLook{};
    m_view.Draw(m_look);
    if (m_quitting) {
        m_view.Quit();
        return;
    }
    TellResult();
}

void RunController::TellResult() {
    if (m_run.autoMode) {
        m_view.ShowMessage(AutoModeSummary());
        return;
    }
    const Outcome outcome = m_run.outcome;
    if (outcome.reported) {
        return;
    }
    if (outcome.IsOk()) {
        m_view.ShowMessage(QStringLiteral("The update was successful."));
        return;
    }
    OfferRetry(outcome.code);
}

QString RunController::AutoModeSummary() const {
    QString summary = QStringLiteral("Auto-update results:\n\n");
    for (const std::string& result : m_run.results) {
        summary += QString::fromStdString(result) + QLatin1Char('\n');
    }
    // With no port listed the run handles none and says nothing; an empty list of
    // results would read as if something had been done.
    if (m_run.results.empty() && m_choice.listed.empty()) {
        summary += QStringLiteral("No serial port was found.\n");
    }
    return summary;
}

void RunController::OfferRetry(uint32_t code) {
    const bool retry = m_view.AskYesNo(RetryPrompt(code));
    if (m_quitting) {
        return;
    }
    if (!retry) {
        m_view.ShowMessage(
            QStringLiteral("If you continue to experience problems, please "
                           "contact your distributor or Zanfer Instruments "
                           "for assistance."));
        return;
    }
    m_view.ShowMessage(
        QStringLiteral("Turn off the unit, wait a few seconds, then turn it back "
                       "on. The display might remain blank, and this is okay. "
                       "Once you have done this, press OK to continue."));
    if (m_quitting) {
        return;
    }
    StartRun();
}

void RunController::RequestQuit() {
    if (m_quitting.exchange(true)) {
        return;
    }
    m_view.CloseBoxes();
    if (!m_run.busy) {
        m_pollTimer.stop();
        m_view.Quit();
        return;
    }
    // The same cancel as a confirmed one; the poll quits when the worker has finished.
    m_look.updateText = kCancellingText;
    m_look.updateEnabled = false;
    m_view.Draw(m_look);
    m_run.cancelRequested = true;
}

void RunController::ShowMessage(const std::string& text) {
    // Once the program is ending nobody is there to read it, and the worker must not
    // wait for an answer.
    if (m_quitting) {
        return;
    }
    const QString message = QString::fromStdString(text);
    QMetaObject::invokeMethod(
        this,
        [this, &message] {
            if (!m_quitting) {
                m_view.ShowMessage(message);
            }
        },
        Qt::BlockingQueuedConnection);
}

void RunController::PortFinished(const PortReport& report) {
    if (!report.outcome.IsPortFailure()) {
        return;
    }
    std::string advice = PortAccessAdvice(report.port.devicePath);
    if (advice.empty()) {
        return;
    }
    // In auto mode the worker is still the only writer of the results.
    if (m_run.autoMode) {
        m_run.results.push_back(std::move(advice));
    } else {
        ShowMessage(advice);
    }
}
