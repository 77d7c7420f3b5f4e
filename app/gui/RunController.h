#pragma once
// The main dialog's run in Qt's terms: the toolkit-free DialogController decides; this
// adapter hands its looks and boxes to a RunView in Qt strings, runs its two timers as
// QTimers, and brings the worker's messages to the user-interface thread.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>

#include "app/dialog/DialogController.h"
#include "app/dialog/RunLauncher.h"
#include "update/UpdateOptions.h"

// What the dialog shows of the run (DialogController's DialogLook in Qt strings).
struct RunLook {
    bool running = false;
    QString updateText = QStringLiteral("Update");
    bool updateEnabled = true;
    QString statusLine;
    int percent = 0;

    bool operator==(const RunLook&) const = default;
};

// What the controller needs of the dialog. Called on the user-interface thread only.
class RunView {
public:
    virtual ~RunView() = default;
    virtual void Draw(const RunLook& look) = 0;
    // Modal boxes owned by the dialog; they return when the user has closed them.
    virtual void ShowMessage(const QString& text) = 0;
    virtual bool AskYesNo(const QString& text) = 0;
    // Closes every box and dialog open over the main dialog, as if the user had closed
    // it without an answer.
    virtual void CloseBoxes() = 0;
    // The main dialog ends.
    virtual void Quit() = 0;
    // The port list's entries ("<Auto>" first) and the one to select; views without a
    // port list ignore it.
    virtual void ShowPorts(const QStringList& /*entries*/, int /*selected*/) {}
    virtual int SelectedEntry() const { return -1; }
};

class RunController final : public QObject, private DialogView {
    Q_OBJECT
public:
    RunController(RunView& view, UpdateOptions& options, const RunLauncherFactory& launcherFactory,
                  DialogController::PortLister listPorts = {}, QObject* parent = nullptr);
    ~RunController() override;

    void UpdateClicked(const PortChoice& choice) { m_core.UpdateClicked(choice); }
    void UpdateClicked(int selectedEntry) { m_core.UpdateClicked(selectedEntry); }
    void RequestQuit() { m_core.RequestQuit(); }
    void FillPortList(bool selectNewPort, int selectedEntry) {
        m_core.FillPortList(selectNewPort, selectedEntry);
    }
    void DeviceChanged() { m_core.DeviceChanged(); }

    bool Busy() const { return m_core.Busy(); }
    bool AcceptsDeviceChange() const { return m_core.AcceptsDeviceChange(); }
    const std::vector<platform::PortInfo>& ListedPorts() const { return m_core.ListedPorts(); }

    static constexpr int kPollIntervalMs = DialogController::kPollIntervalMs;

private:
    // DialogView
    void Draw(const DialogLook& look) override;
    void ShowMessage(const std::string& text) override;
    bool AskYesNo(const std::string& text) override;
    void CloseBoxes() override;
    void Quit() override;
    void StartTimer(DialogTimer timer, int intervalMs) override;
    void StopTimer(DialogTimer timer) override;
    void ShowPorts(const std::vector<std::string>& entries, int selected) override;
    int SelectedEntry() const override;
    void WakeForWorkerMessage() override;

    QTimer& TimerOf(DialogTimer timer);

    RunView& m_view;
    QTimer m_pollTimer;       // timer 1
    QTimer m_refreshTimer;    // timer 2
    DialogController m_core;  // last: its worker may call the view until it is joined
};
