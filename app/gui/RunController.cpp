/*
 * Sits between the toolkit-free core and the Qt dialog. Calls from the core are converted to Qt
 * types and passed to the view, while timer ticks and worker wake-ups go back into the core. The
 * core names its timers by enum value, and the adapter maps each to a QTimer.
 */
#include "app/gui/RunController.h"

#include <QMetaObject>

RunController::RunController(RunView& view, UpdateOptions& options,
                             const RunLauncherFactory& launcherFactory,
                             DialogController::PortLister listPorts, QObject* parent)
    : QObject(parent), m_view(view), m_core(*this, options, launcherFactory, std::move(listPorts)) {
    // The refresh timer fires once per start, and starting it again while it is pending begins the
    // wait anew. The poll timer repeats until it is stopped.
    m_refreshTimer.setSingleShot(true);
    connect(&m_pollTimer, &QTimer::timeout, this, [this] { m_core.OnTimer(DialogTimer::Poll); });
    connect(&m_refreshTimer, &QTimer::timeout, this,
            [this] { m_core.OnTimer(DialogTimer::Refresh); });
}

RunController::~RunController() = default;

void RunController::Draw(const DialogLook& look) {
    m_view.Draw(RunLook{look.running, QString::fromStdString(look.updateText), look.updateEnabled,
                        QString::fromStdString(look.statusLine), look.percent});
}

void RunController::ShowMessage(const std::string& text) {
    m_view.ShowMessage(QString::fromStdString(text));
}

bool RunController::AskYesNo(const std::string& text) {
    return m_view.AskYesNo(QString::fromStdString(text));
}

void RunController::CloseBoxes() {
    m_view.CloseBoxes();
}

void RunController::Quit() {
    m_view.Quit();
}

QTimer& RunController::TimerOf(DialogTimer timer) {
    return timer == DialogTimer::Poll ? m_pollTimer : m_refreshTimer;
}

void RunController::StartTimer(DialogTimer timer, int intervalMs) {
    TimerOf(timer).start(intervalMs);
}

void RunController::StopTimer(DialogTimer timer) {
    TimerOf(timer).stop();
}

void RunController::ShowPorts(const std::vector<std::string>& entries, int selected) {
    QStringList list;
    for (const std::string& entry : entries) {
        list << QString::fromStdString(entry);
    }
    m_view.ShowPorts(list, selected);
}

int RunController::SelectedEntry() const {
    return m_view.SelectedEntry();
}

// On the worker thread: the message is shown from the event loop, also inside a box's
// own loop, as the Win32 dialog's posted message would be.
void RunController::WakeForWorkerMessage() {
    // The queued call returns at once on the worker thread and runs the delivery on this object's
    // thread. With this object as context, a call still pending when it is destroyed is dropped.
    QMetaObject::invokeMethod(
        this, [this] { m_core.DeliverWorkerMessage(); }, Qt::QueuedConnection);
}
