#pragma once
// The main dialog's decisions, with no toolkit in them: starting a run through the
// launcher, polling the run state for the status line and progress bar (timer 1), the
// cancel question, the result and the retry prompt, the auto-mode results, the
// permission advice, the quit path that a signal or the end of the session takes, and
// the port list's refresh after device changes (timer 2). A view (the Qt dialog, the
// Win32 dialog, a test) draws what it is handed, runs the two timers and calls OnTimer
// when one fires.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/dialog/PortList.h"
#include "app/dialog/RunLauncher.h"
#include "platform/PortCatalog.h"
#include "update/RunState.h"
#include "update/UpdateOptions.h"
#include "update/UpdateUi.h"

// What the dialog shows of the run.
struct DialogLook {
    // A run is in progress: the port list and Close are disabled, the wait cursor and
    // the progress bar are shown.
    bool running = false;
    std::string updateText = "Update";  // "Cancel..." or "Cancelling..." in a run
    bool updateEnabled = true;
    std::string statusLine;
    int percent = 0;  // 0 to 100

    bool operator==(const DialogLook&) const = default;
};

// The dialog's two timers, by the ids the window system knows them by.
enum class DialogTimer {
    Poll = 1,     // every 250 ms while a run lasts
    Refresh = 2,  // once, 1500 ms after the last device change
};

// What the controller needs of the dialog. Called on the user-interface thread, except
// WakeForWorkerMessage.
class DialogView {
public:
    virtual ~DialogView() = default;
    virtual void Draw(const DialogLook& look) = 0;
    // Modal boxes owned by the dialog; they return when the user has closed them.
    virtual void ShowMessage(const std::string& text) = 0;
    // A message of the run, while the run waits for it: a box like ShowMessage's, but the
    // dialog stays usable beside it, so that its timer keeps the status line current and
    // the Update button still offers to cancel.
    virtual void ShowRunMessage(const std::string& text) { ShowMessage(text); }
    virtual bool AskYesNo(const std::string& text) = 0;
    // Closes every box and dialog open over the main dialog, as if the user had closed
    // it without an answer.
    virtual void CloseBoxes() = 0;
    // The main dialog ends.
    virtual void Quit() = 0;
    // Starts the timer anew, also when it runs; OnTimer is called each time it fires.
    virtual void StartTimer(DialogTimer timer, int intervalMs) = 0;
    virtual void StopTimer(DialogTimer timer) = 0;
    // The port list's entries ("<Auto>" first) and the one to select.
    virtual void ShowPorts(const std::vector<std::string>& entries, int selected) = 0;
    // The entry selected in the port list now, -1 for none.
    virtual int SelectedEntry() const = 0;
    // Called on the worker thread: a message of the run waits to be shown. The view
    // calls DeliverWorkerMessage on the user-interface thread soon, also while a box
    // of its own is open.
    virtual void WakeForWorkerMessage() = 0;
    // A run has ended, failed or not, before its result is told; a view may show it
    // beyond the dialog (the taskbar button's error state until the next run).
    virtual void RunEnded(bool /*failed*/) {}
};

class DialogController final : public UpdateUi {
public:
    using PortLister = std::function<std::vector<platform::PortInfo>()>;

    DialogController(DialogView& view, UpdateOptions& options,
                     const RunLauncherFactory& launcherFactory, PortLister listPorts = {});
    ~DialogController() override;
    DialogController(const DialogController&) = delete;
    DialogController& operator=(const DialogController&) = delete;

    // Rebuilds the port list from the lister, keeping the choice at selectedIndex (an
    // index into the entries as last shown) or choosing a port that has just come.
    void FillPortList(bool selectNewPort, int selectedIndex);
    // The Update button with the entry selected in the port list.
    void UpdateClicked(int selectedIndex);
    // The Update button: starts a run on the choice when idle, offers to cancel during
    // a run (the choice is then ignored).
    void UpdateClicked(const PortChoice& choice);
    // Close, Esc or the window's close box: true when the dialog may close (no run).
    bool CloseAllowed() const { return !m_run.busy; }
    // A device came or went: the list is refreshed once devices have settled, and only
    // while no run and no worker exist.
    void DeviceChanged();
    // One of the view's timers fired.
    void OnTimer(DialogTimer timer);
    // Shows the message the worker waits with, if one waits; returns when it is closed.
    void DeliverWorkerMessage();
    // A signal, the session ending or a close request from outside: boxes close, a run
    // is cancelled as a confirmed cancel would, nothing more is shown, and the dialog
    // quits once the worker has finished (the programmer hands the unit back and the
    // image file is removed).
    void RequestQuit();

    bool Busy() const { return m_run.busy; }
    bool Quitting() const { return m_quitting; }
    bool AcceptsDeviceChange() const;
    const std::vector<platform::PortInfo>& ListedPorts() const { return m_ports.Listed(); }

    // UpdateUi, on the worker thread: waits until the view has shown the message on
    // the user-interface thread; the poll goes on meanwhile.
    void ShowMessage(const std::string& text) override;
    // A port that would not open for lack of permission gets the reason and the fix, in
    // its own box after the sequence's message, or among the auto-mode results. In auto
    // mode each of the port's results that does not name it gets its name before it. A
    // unit that restarts by itself says so, with the success or among the results.
    void PortFinished(const PortReport& report) override;

    static constexpr int kPollIntervalMs = 250;
    static constexpr int kDeviceSettleMs = 1500;  // quiet time after the last device change

private:
    enum class Mail { None, Waiting, Showing };

    void StartRun();
    void ConfirmCancel();
    void Poll();
    void TellResult();
    void AdvisePowerCycle(const Outcome& outcome);
    void OfferRetry(const Outcome& outcome);
    std::string AutoModeSummary() const;
    void NameThePortInItsResults(const PortReport& report);
    void ReleaseWorkerMessage();

    DialogView& m_view;
    PortLister m_listPorts;
    PortList m_ports;
    std::mutex m_mailMutex;
    std::condition_variable m_mailDone;
    Mail m_mail = Mail::None;
    std::string m_mailText;
    RunState m_run;  // shared with the worker; outlives the launcher below
    std::unique_ptr<RunLauncher> m_launcher;
    PortChoice m_choice;  // of the last Update: retries run on it too
    DialogLook m_look;
    unsigned m_runNumber = 0;
    // The cancel question is on the screen; a run that ends meanwhile has its result
    // told once the question has been closed.
    bool m_cancelAsked = false;
    bool m_resultWaits = false;
    // A run failed on its way through the boot loader, and no run since has reached an
    // instrument: the unit may still wait in its boot loader.
    bool m_unitMayWait = false;
    // Written by the worker in PortFinished before it clears busy, read after: where the
    // results of the port now ending begin, and the last port's restart notice.
    std::size_t m_portResultsFrom = 0;
    std::string m_restartNotice;
    std::atomic<bool> m_quitting{false};
};
