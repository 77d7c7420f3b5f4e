#pragma once
// The main dialog (template 102): explains the procedure, offers "<Auto>" and the ports
// of the catalog, starts and cancels a run on a worker thread, polls the run state every
// 250 ms for the status line and progress bar, and tells the result when the run ends.

#include <QDialog>
#include <QPixmap>
#include <QTimer>
#include <memory>
#include <vector>

#include "app/gui/PortSource.h"
#include "app/gui/RunLauncher.h"
#include "update/RunState.h"
#include "update/UpdateOptions.h"
#include "update/UpdateUi.h"

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;

class CZanferUpdateDlg : public QDialog, public UpdateUi {
    Q_OBJECT
public:
    CZanferUpdateDlg(UpdateOptions& options, std::unique_ptr<PortSource> ports,
                     const RunLauncherFactory& launcherFactory = MakeSequenceLauncher,
                     QWidget* parent = nullptr);
    ~CZanferUpdateDlg() override;

    // Rebuilds the port list: "<Auto>" and the ports present now. Keeps the choice while
    // its port is present; with selectNewPort, a port that was not listed before is
    // chosen instead (the last such one in list order).
    void FillPortList(bool selectNewPort);

    // Called by the worker: shows the message on the user-interface thread and returns
    // when the user has closed it. The poll timer keeps running meanwhile.
    void ShowMessage(const std::string& text) override;

    static constexpr int kPollIntervalMs = 250;
    static constexpr int kDeviceSettleMs = 1500;  // quiet time after the last device change

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override;

private:
    void BuildTexts();
    void BuildRunControls();
    void AddAboutEntry();
    void OpenAbout();

    void OnUpdateButton();
    void StartRun();
    void ConfirmCancel();
    void PollRun();
    void ShowRunProgress();
    void SetRunning(bool running);
    void TellResult();
    void OfferRetry(uint32_t outcome);
    void OnDeviceChange();
    void OnPortsSettled();

    UpdateOptions& m_options;
    RunState m_run;  // shared with the worker; outlives the launcher below
    std::unique_ptr<PortSource> m_portSource;
    std::unique_ptr<RunLauncher> m_launcher;
    std::vector<platform::PortInfo> m_listedPorts;  // the entries after "<Auto>"
    unsigned m_runNumber = 0;

    QPixmap m_picture;
    QComboBox* m_portList = nullptr;
    QLabel* m_statusLine = nullptr;
    QProgressBar* m_progressBar = nullptr;
    QPushButton* m_updateButton = nullptr;
    QPushButton* m_closeButton = nullptr;
    QTimer m_pollTimer;     // timer 1
    QTimer m_refreshTimer;  // timer 2
};
