#pragma once
// The main dialog (template 102) as a view over the DialogController: it forwards the
// Update button, Close, the timers, device changes and the worker's wake-ups, and draws
// what the controller hands it. It also paints the picture, adds the About entry to the
// system menu, and takes the close requests that come from outside (WM_CLOSE, the
// session ending) through the controller's quit path.

#include <windows.h>

#include <shobjidl.h>

#include <memory>
#include <string>
#include <vector>

#include "app/dialog/DialogController.h"
#include "update/UpdateOptions.h"

class MainDialog final : private DialogView {
public:
    explicit MainDialog(UpdateOptions& options);
    ~MainDialog() override;
    MainDialog(const MainDialog&) = delete;
    MainDialog& operator=(const MainDialog&) = delete;

    // Runs the dialog modally; returns when it has closed.
    void Run();

private:
    static INT_PTR CALLBACK Proc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    // The messages the dialog handles use none of their lParam.
    INT_PTR Handle(UINT message, WPARAM wParam);

    void OnInitDialog();
    void AddAboutEntry();
    void SetIcons();
    void EnlargeUpdateButton();
    void PlaceStatusLine(const std::wstring& text);
    void LowerControlsFrom(int top, int pixels);
    void FitPicture();
    void ScaleStatusPlace(int dpi);
    void ConnectTaskbar();
    void ShowTaskbarProgress(const DialogLook& look);
    void OnPaint();
    INT_PTR OnCommand(int id);
    INT_PTR OnSysCommand(WPARAM command);
    void OnClose();
    void OnCancel();
    void WaitForQuitAtSessionEnd();

    // DialogView
    void Draw(const DialogLook& look) override;
    void ShowMessage(const std::string& text) override;
    void ShowRunMessage(const std::string& text) override;
    bool AskYesNo(const std::string& text) override;
    void CloseBoxes() override;
    void Quit() override;
    void StartTimer(DialogTimer timer, int intervalMs) override;
    void StopTimer(DialogTimer timer) override;
    void ShowPorts(const std::vector<std::string>& entries, int selected) override;
    int SelectedEntry() const override;
    void WakeForWorkerMessage() override;
    void RunEnded(bool failed) override;

    UpdateOptions& m_options;
    HWND m_dialog = nullptr;
    HICON m_icon = nullptr;
    HICON m_smallIcon = nullptr;
    HBITMAP m_source = nullptr;   // the picture as the resources hold it
    HBITMAP m_picture = nullptr;  // drawn from it at the client area's height
    HFONT m_largeFont = nullptr;
    RECT m_statusPlace{};  // the status line's one-line place, as the template has it
    int m_dpi = 0;         // the DPI that m_statusPlace is in
    UINT m_taskbarButtonCreated = 0;
    ITaskbarList3* m_taskbar = nullptr;
    bool m_runFailed = false;
    bool m_waitCursor = false;
    bool m_ended = false;
    DialogController m_controller;  // last: its worker may call the view until it is joined
};
