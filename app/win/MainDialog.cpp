#include "MainDialog.h"

#include <commctrl.h>

#include <chrono>

#include "AboutDialog.h"
#include "HiddenKeys.h"
#include "Picture.h"
#include "Placement.h"
#include "WinText.h"
#include "app/dialog/DialogTexts.h"
#include "platform/Deadline.h"
#include "platform/PortCatalog.h"
#include "resource.h"

namespace {

// Posted by the worker's wake-up: a message of the run waits to be shown.
constexpr UINT kWorkerMessage = WM_APP + 1;
// Posted when the dialog has been scaled for a new DPI: the picture is drawn anew.
constexpr UINT kRescaledMessage = WM_APP + 2;
// Posted just before a message of the run is shown: handled inside the box's own loop,
// once the box has disabled its owner, it enables the dialog again.
constexpr UINT kKeepUsableMessage = WM_APP + 3;
// The picture's white is transparent.
constexpr COLORREF kPictureKey = RGB(255, 255, 255);
// How long the end of the session waits for a cancelled run to hand the unit back: the
// programmer stops within one exchange, and the sequence then sends Go.
constexpr auto kSessionEndPatience = std::chrono::seconds(30);

const wchar_t kBoxCaption[] = L"ZanferUpdate";
// A status line of two lines starts this many dialog units above the one-line place, in
// the room below the port list.
constexpr int kStatusRiseUnits = 5;

// Where a child window lies in its dialog's client area.
RECT ChildRect(HWND dialog, HWND child) {
    RECT rect{};
    GetWindowRect(child, &rect);
    MapWindowPoints(HWND_DESKTOP, dialog, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// Every box and dialog of this thread open over the main dialog.
BOOL CALLBACK CloseBoxOfThread(HWND window, LPARAM mainDialog) {
    wchar_t className[16] = {};
    GetClassNameW(window, className, 16);
    if (window != reinterpret_cast<HWND>(mainDialog) && wcscmp(className, L"#32770") == 0 &&
        IsWindowVisible(window)) {
        EndDialog(window, 0);
    }
    return TRUE;
}

}  // namespace

MainDialog::MainDialog(UpdateOptions& options)
    : m_options(options),
      m_controller(*this, options, MakeSequenceLauncher, [] { return platform::ListPorts(); }) {}

MainDialog::~MainDialog() {
    if (m_taskbar != nullptr) {
        m_taskbar->Release();
    }
    if (m_picture != nullptr) {
        DeleteObject(m_picture);
    }
    if (m_source != nullptr) {
        DeleteObject(m_source);
    }
    if (m_largeFont != nullptr) {
        DeleteObject(m_largeFont);
    }
}

void MainDialog::Run() {
    DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_ZANFERUPDATE_DIALOG), nullptr,
                    Proc, reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK MainDialog::Proc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<MainDialog*>(lParam);
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        self->m_dialog = dialog;
        self->OnInitDialog();
        return TRUE;
    }
    auto* self = reinterpret_cast<MainDialog*>(GetWindowLongPtrW(dialog, DWLP_USER));
    return self != nullptr ? self->Handle(message, wParam) : FALSE;
}

INT_PTR MainDialog::Handle(UINT message, WPARAM wParam) {
    switch (message) {
        case WM_PAINT:
            OnPaint();
            return TRUE;
        case WM_QUERYDRAGICON:
            return reinterpret_cast<INT_PTR>(m_icon);
        case WM_DEVICECHANGE:
            m_controller.DeviceChanged();
            SetWindowLongPtrW(m_dialog, DWLP_MSGRESULT, TRUE);
            return TRUE;
        case WM_TIMER:
            m_controller.OnTimer(static_cast<DialogTimer>(wParam));
            return TRUE;
        case kWorkerMessage:
            m_controller.DeliverWorkerMessage();
            return TRUE;
        case WM_SETCURSOR:
            if (!m_waitCursor) {
                return FALSE;
            }
            SetCursor(LoadCursorW(nullptr, IDC_WAIT));
            SetWindowLongPtrW(m_dialog, DWLP_MSGRESULT, TRUE);
            return TRUE;
        case WM_COMMAND:
            return OnCommand(LOWORD(wParam));
        case WM_SYSCOMMAND:
            return OnSysCommand(wParam);
        case WM_CLOSE:
            OnClose();
            return TRUE;
        case WM_QUERYENDSESSION:
            // The session may end: a run is cancelled now, so that the unit is handed
            // back before the program is stopped.
            if (m_controller.Busy()) {
                m_controller.RequestQuit();
            }
            SetWindowLongPtrW(m_dialog, DWLP_MSGRESULT, TRUE);
            return TRUE;
        case WM_ENDSESSION:
            if (wParam != FALSE) {
                m_controller.RequestQuit();
                WaitForQuitAtSessionEnd();
            }
            return TRUE;
        case WM_DPICHANGED:
            // The system scales the dialog and its controls itself (the manifest says per
            // monitor, version 2); what this dialog placed or drew follows afterwards.
            ScaleStatusPlace(LOWORD(wParam));
            PostMessageW(m_dialog, kRescaledMessage, 0, 0);
            return FALSE;
        case kRescaledMessage:
            FitPicture();
            return TRUE;
        case kKeepUsableMessage:
            EnableWindow(m_dialog, TRUE);
            return TRUE;
        default:
            if (message == m_taskbarButtonCreated) {
                ConnectTaskbar();
                return TRUE;
            }
            return FALSE;
    }
}

void MainDialog::OnInitDialog() {
    AddAboutEntry();
    SetIcons();
    EnlargeUpdateButton();
    m_controller.FillPortList(false, -1);
    m_source =
        static_cast<HBITMAP>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDB_PICTURE),
                                        IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    SetWindowTextW(m_dialog, Widen(MainDialogCaptionText()).c_str());
    SendDlgItemMessageW(m_dialog, IDC_PROGRESS, PBM_SETRANGE32, 0, 100);
    m_statusPlace = ChildRect(m_dialog, GetDlgItem(m_dialog, IDC_STATUS));
    HDC screen = GetDC(nullptr);
    m_dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    m_taskbarButtonCreated = RegisterWindowMessageW(L"TaskbarButtonCreated");
    ConnectTaskbar();
    FitPicture();
    CentreOnScreen(m_dialog);
}

// The picture fills the client area's left edge from top to bottom at every scaling:
// drawn anew from its source at the height the dialog has now.
void MainDialog::FitPicture() {
    if (m_source == nullptr) {
        return;
    }
    RECT client{};
    GetClientRect(m_dialog, &client);
    HBITMAP fitted = ScaledBitmap(m_source, client.bottom);
    if (fitted == nullptr) {
        return;
    }
    if (m_picture != nullptr) {
        DeleteObject(m_picture);
    }
    m_picture = fitted;
    InvalidateRect(m_dialog, nullptr, TRUE);
}

void MainDialog::ScaleStatusPlace(int dpi) {
    if (dpi <= 0 || m_dpi <= 0) {
        return;
    }
    m_statusPlace.left = MulDiv(m_statusPlace.left, dpi, m_dpi);
    m_statusPlace.top = MulDiv(m_statusPlace.top, dpi, m_dpi);
    m_statusPlace.right = MulDiv(m_statusPlace.right, dpi, m_dpi);
    m_statusPlace.bottom = MulDiv(m_statusPlace.bottom, dpi, m_dpi);
    m_dpi = dpi;
}

// The status line keeps its one-line place; a text too long for one line (a message at
// 100 %) gets the room from below the port list to the progress bar, where the control
// wraps it. A text that needs more than that room makes it as tall as the text needs:
// the progress bar and the buttons below move down, and the dialog grows by as much.
// The room stays grown, so that the dialog does not change its size back and forth.
void MainDialog::PlaceStatusLine(const std::wstring& text) {
    HWND status = GetDlgItem(m_dialog, IDC_STATUS);
    RECT needed{0, 0, m_statusPlace.right - m_statusPlace.left, 0};
    HDC dc = GetDC(status);
    HGDIOBJ font =
        SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(status, WM_GETFONT, 0, 0)));
    DrawTextW(dc, text.c_str(), -1, &needed, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(dc, font);
    ReleaseDC(status, dc);
    RECT place = m_statusPlace;
    if (needed.bottom > place.bottom - place.top) {
        RECT rise{0, 0, 0, kStatusRiseUnits};
        MapDialogRect(m_dialog, &rise);
        place.top -= rise.bottom;
        place.bottom = ChildRect(m_dialog, GetDlgItem(m_dialog, IDC_PROGRESS)).top;
        if (needed.bottom > place.bottom - place.top) {
            const int more = needed.bottom - (place.bottom - place.top);
            LowerControlsFrom(place.bottom, more);
            place.bottom += more;
        }
    }
    SetWindowPos(status, nullptr, place.left, place.top, place.right - place.left,
                 place.bottom - place.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Moves every control whose top is at or below `top` down by `pixels`, and makes the
// dialog as much taller; the picture is drawn anew at the new height.
void MainDialog::LowerControlsFrom(int top, int pixels) {
    for (HWND child = GetWindow(m_dialog, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        const RECT place = ChildRect(m_dialog, child);
        if (place.top >= top) {
            SetWindowPos(child, nullptr, place.left, place.top + pixels, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
    RECT frame{};
    GetWindowRect(m_dialog, &frame);
    SetWindowPos(m_dialog, nullptr, 0, 0, frame.right - frame.left,
                 frame.bottom - frame.top + pixels, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    FitPicture();
}

void MainDialog::AddAboutEntry() {
    HMENU menu = GetSystemMenu(m_dialog, FALSE);
    wchar_t text[128] = {};
    if (menu == nullptr || LoadStringW(GetModuleHandleW(nullptr), IDS_ABOUTBOX, text, 128) == 0) {
        return;
    }
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, IDM_ABOUTBOX, text);
}

void MainDialog::SetIcons() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    m_icon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON,
                                           GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON),
                                           LR_SHARED));
    m_smallIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME),
                                                IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                GetSystemMetrics(SM_CYSMICON), LR_SHARED));
    SendMessageW(m_dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon));
    SendMessageW(m_dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_smallIcon));
}

// The Update button is the large one: its text half as large again as the dialog's, bold.
void MainDialog::EnlargeUpdateButton() {
    auto font = reinterpret_cast<HFONT>(SendMessageW(m_dialog, WM_GETFONT, 0, 0));
    LOGFONTW description{};
    if (font == nullptr || GetObjectW(font, sizeof description, &description) == 0) {
        return;
    }
    description.lfHeight = description.lfHeight * 3 / 2;
    description.lfWeight = FW_BOLD;
    m_largeFont = CreateFontIndirectW(&description);
    SendDlgItemMessageW(m_dialog, IDC_UPDATE, WM_SETFONT, reinterpret_cast<WPARAM>(m_largeFont),
                        FALSE);
}

void MainDialog::OnPaint() {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(m_dialog, &paint);
    if (IsIconic(m_dialog)) {
        SendMessageW(m_dialog, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
        RECT client;
        GetClientRect(m_dialog, &client);
        const int left = (client.right - GetSystemMetrics(SM_CXICON) + 1) / 2;
        const int top = (client.bottom - GetSystemMetrics(SM_CYICON) + 1) / 2;
        DrawIcon(dc, left, top, m_icon);
    } else if (m_picture != nullptr) {
        DrawTransparentBitmap(dc, m_picture, 0, 0, kPictureKey);
    }
    EndPaint(m_dialog, &paint);
}

INT_PTR MainDialog::OnCommand(int id) {
    switch (id) {
        case IDC_UPDATE:
            m_controller.UpdateClicked(SelectedEntry());
            return TRUE;
        case IDCANCEL:
            OnCancel();
            return TRUE;
        case IDOK:
            // Enter does nothing in this dialog.
            return TRUE;
        default:
            return RunHiddenCommand(m_dialog, id, m_options) ? TRUE : FALSE;
    }
}

// The system menu's command ids carry the system's own flags in their lowest four bits.
INT_PTR MainDialog::OnSysCommand(WPARAM command) {
    switch (command & 0xFFF0) {
        case IDM_ABOUTBOX:
            ShowAboutDialog(m_dialog, m_options);
            return TRUE;
        case SC_CLOSE:
            // The caption's close box is the Close button: it does nothing during a run.
            OnCancel();
            return TRUE;
        default:
            return FALSE;
    }
}

// Close and Esc: nothing while a run lasts; a run can only be cancelled through the
// Update button.
void MainDialog::OnCancel() {
    if (m_controller.CloseAllowed()) {
        EndDialog(m_dialog, IDCANCEL);
    }
}

// WM_CLOSE comes from outside the dialog (the user's own close box arrives as SC_CLOSE):
// another program or the system wants it to end. A run is cancelled the normal way first.
void MainDialog::OnClose() {
    if (m_controller.Busy()) {
        m_controller.RequestQuit();
        return;
    }
    EndDialog(m_dialog, IDCANCEL);
}

// The process ends when this returns: the cancelled run is given its time to hand the
// unit back and remove the image file, within a bound.
void MainDialog::WaitForQuitAtSessionEnd() {
    const platform::Deadline deadline(kSessionEndPatience);
    while (!m_ended && !deadline.Expired()) {
        MSG msg;
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
            continue;
        }
        MsgWaitForMultipleObjects(
            0, nullptr, FALSE,
            static_cast<DWORD>(deadline.RemainingMs(std::chrono::milliseconds(50))), QS_ALLINPUT);
    }
}

void MainDialog::Draw(const DialogLook& look) {
    EnableWindow(GetDlgItem(m_dialog, IDC_PORTLIST), !look.running);
    SetDlgItemTextW(m_dialog, IDC_UPDATE, Widen(look.updateText).c_str());
    EnableWindow(GetDlgItem(m_dialog, IDC_UPDATE), look.updateEnabled);
    EnableWindow(GetDlgItem(m_dialog, IDCANCEL), !look.running);
    const std::wstring statusLine = Widen(look.statusLine);
    PlaceStatusLine(statusLine);
    SetDlgItemTextW(m_dialog, IDC_STATUS, statusLine.c_str());
    SendDlgItemMessageW(m_dialog, IDC_PROGRESS, PBM_SETPOS, static_cast<WPARAM>(look.percent), 0);
    ShowWindow(GetDlgItem(m_dialog, IDC_PROGRESS), look.running ? SW_SHOW : SW_HIDE);
    ShowTaskbarProgress(look);
    if (m_waitCursor != look.running) {
        m_waitCursor = look.running;
        SetCursor(LoadCursorW(nullptr, look.running ? IDC_WAIT : IDC_ARROW));
    }
}

// Connected when the dialog opens, and again whenever the shell says it has made the
// button anew (TaskbarButtonCreated, also after Explorer restarted). Calls before the
// button exists, or where the shell has none, show nothing and do no harm.
void MainDialog::ConnectTaskbar() {
    if (m_taskbar != nullptr) {
        m_taskbar->Release();
        m_taskbar = nullptr;
    }
    ITaskbarList3* taskbar = nullptr;
    if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                reinterpret_cast<void**>(&taskbar)))) {
        return;
    }
    if (FAILED(taskbar->HrInit())) {
        taskbar->Release();
        return;
    }
    m_taskbar = taskbar;
}

// A run shows its percentage on the taskbar button; a failed one leaves the button red
// until the next run begins.
void MainDialog::ShowTaskbarProgress(const DialogLook& look) {
    if (m_taskbar == nullptr) {
        return;
    }
    if (look.running) {
        m_runFailed = false;
        m_taskbar->SetProgressState(m_dialog, TBPF_NORMAL);
        m_taskbar->SetProgressValue(m_dialog, static_cast<ULONGLONG>(look.percent), 100);
    } else if (!m_runFailed) {
        m_taskbar->SetProgressState(m_dialog, TBPF_NOPROGRESS);
    }
}

void MainDialog::RunEnded(bool failed) {
    m_runFailed = failed;
    if (m_taskbar != nullptr && failed) {
        m_taskbar->SetProgressValue(m_dialog, 100, 100);
        m_taskbar->SetProgressState(m_dialog, TBPF_ERROR);
    }
}

void MainDialog::ShowMessage(const std::string& text) {
    MessageBoxW(m_dialog, Widen(text).c_str(), kBoxCaption, MB_OK);
}

// The box stays over the dialog (it is its owner) without taking the dialog's input, as
// a box of the worker thread would: the Update button offers the cancel meanwhile.
void MainDialog::ShowRunMessage(const std::string& text) {
    PostMessageW(m_dialog, kKeepUsableMessage, 0, 0);
    MessageBoxW(m_dialog, Widen(text).c_str(), kBoxCaption, MB_OK);
}

bool MainDialog::AskYesNo(const std::string& text) {
    return MessageBoxW(m_dialog, Widen(text).c_str(), kBoxCaption, MB_YESNO) == IDYES;
}

void MainDialog::CloseBoxes() {
    EnumThreadWindows(GetCurrentThreadId(), CloseBoxOfThread, reinterpret_cast<LPARAM>(m_dialog));
}

void MainDialog::Quit() {
    m_ended = true;
    EndDialog(m_dialog, IDCANCEL);
}

void MainDialog::StartTimer(DialogTimer timer, int intervalMs) {
    SetTimer(m_dialog, static_cast<UINT_PTR>(timer), static_cast<UINT>(intervalMs), nullptr);
}

void MainDialog::StopTimer(DialogTimer timer) {
    KillTimer(m_dialog, static_cast<UINT_PTR>(timer));
}

void MainDialog::ShowPorts(const std::vector<std::string>& entries, int selected) {
    HWND list = GetDlgItem(m_dialog, IDC_PORTLIST);
    const std::vector<platform::PortInfo>& ports = m_controller.ListedPorts();
    SendMessageW(list, CB_RESETCONTENT, 0, 0);
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::wstring entry = Widen(entries[i]);
        const LRESULT index =
            SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry.c_str()));
        const int number = i > 0 ? ports[i - 1].number : 0;
        SendMessageW(list, CB_SETITEMDATA, static_cast<WPARAM>(index), number);
    }
    SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
}

int MainDialog::SelectedEntry() const {
    return static_cast<int>(SendDlgItemMessageW(m_dialog, IDC_PORTLIST, CB_GETCURSEL, 0, 0));
}

void MainDialog::WakeForWorkerMessage() {
    PostMessageW(m_dialog, kWorkerMessage, 0, 0);
}
