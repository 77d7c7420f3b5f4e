#pragma once
// The main dialog (template 102): explains the procedure, offers "<Auto>" and the ports
// of the catalog, and draws the run that its RunController starts, polls, cancels and
// ends: the status line, the progress bar, the buttons and the result boxes.

#include <QDialog>
#include <QPixmap>
#include <memory>
#include <vector>

#include "app/dialog/DialogController.h"
#include "app/dialog/RunLauncher.h"
#include "app/gui/PortSource.h"
#include "app/gui/RunController.h"
#include "update/UpdateOptions.h"

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;

class CZanferUpdateDlg : public QDialog, private RunView {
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

    // A signal or the end of the session: see RunController::RequestQuit.
    void RequestQuit();

    static constexpr int kDeviceSettleMs = DialogController::kDeviceSettleMs;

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

    // RunView
    void Draw(const RunLook& look) override;
    void ShowMessage(const QString& text) override;
    bool AskYesNo(const QString& text) override;
    void CloseBoxes() override;
    void Quit() override;
    void ShowPorts(const QStringList& entries, int selected) override;
    int SelectedEntry() const override;

    UpdateOptions& m_options;
    std::unique_ptr<PortSource> m_portSource;

    QPixmap m_picture;
    QComboBox* m_portList = nullptr;
    QLabel* m_statusLine = nullptr;
    QProgressBar* m_progressBar = nullptr;
    QPushButton* m_updateButton = nullptr;
    QPushButton* m_closeButton = nullptr;
    RunController m_controller;  // last: its worker may call the view until it is joined
};
