#pragma once
// The main dialog's run without its widgets: starting a run through the launcher,
// polling the run state every 250 ms for the status line and progress bar, the cancel
// confirmation, the result and the retry prompt, the auto-mode results, and the quit
// path that a signal or the end of the session takes. The dialog forwards its Update
// button and draws what the controller hands its view.

#include <QObject>
#include <QString>
#include <QTimer>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "app/gui/RunLauncher.h"
#include "platform/PortCatalog.h"
#include "update/RunState.h"
#include "update/UpdateOptions.h"
#include "update/UpdateUi.h"

// What the dialog shows of the run.
struct RunLook {
    // A run is in progress: the port list and Close are disabled, the wait cursor and
    // the progress bar are shown.
    bool running = false;
    QString updateText = QStringLiteral("Update");  // "Cancel..." or "Cancelling..." in a run
    bool updateEnabled = true;
    QString statusLine;
    int percent = 0;  // 0 to 100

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
};

// The port list as the user left it when pressing Update.
struct PortChoice {
    std::vector<platform::PortInfo> listed;  // the entries after "<Auto>"
    int selectedNumber = 0;                  // 0 for "<Auto>"
};

class RunController final : public QObject, public UpdateUi {
    Q_OBJECT
public:
    RunController(RunView& view, UpdateOptions& options, const RunLauncherFactory& launcherFactory,
                  QObject* parent = nullptr);
    ~RunController() override;

    // The Update button: starts a run on the choice when idle, offers to cancel during
    // a run (the choice is then ignored).
    void UpdateClicked(const PortChoice& choice);
    // A signal, or the session ending: boxes close, a run is cancelled as a confirmed
    // cancel would, nothing more is shown, and the dialog quits once the worker has
    // finished (the programmer hands the unit back and the image file is removed).
    void RequestQuit();

    bool Busy() const { return m_run.busy; }
    // Device changes refresh the port list only while no run and no worker exist.
    bool AcceptsDeviceChange() const;

    // UpdateUi, on the worker thread: the view shows the message on the user-interface
    // thread while the worker waits; the poll goes on meanwhile.
    void ShowMessage(const std::string& text) override;
    // A port that would not open for lack of permission gets the reason and the fix, in
    // its own box after the sequence's message, or among the auto-mode results.
    void PortFinished(const PortReport& report) override;

    static constexpr int kPollIntervalMs = 250;

private:
    void StartRun();
    void ConfirmCancel();
    void Poll();
    void TellResult();
    void OfferRetry(uint32_t code);
    QString AutoModeSummary() const;

    RunView& m_view;
    RunState m_run;  // shared with the worker; outlives the launcher below
    std::unique_ptr<RunLauncher> m_launcher;
    PortChoice m_choice;  // of the last Update: retries run on it too
    RunLook m_look;
    unsigned m_runNumber = 0;
    std::atomic<bool> m_quitting{false};
    QTimer m_pollTimer;  // timer 1
};
