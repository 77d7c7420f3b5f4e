/*
 * Runs the About dialog on the Win32 dialog manager. The caller's options travel as the creation
 * parameter, are kept in the dialog's user data, and are changed in place when a hidden button's
 * command arrives.
 */
#include "AboutDialog.h"

#include "HiddenKeys.h"
#include "Placement.h"
#include "WinText.h"
#include "app/dialog/DialogTexts.h"
#include "resource.h"

namespace {

void FillLines(HWND dialog) {
    SetDlgItemTextW(dialog, IDC_FIRMWARE_LINE, Widen(FirmwareLineText()).c_str());
    SetDlgItemTextW(dialog, IDC_PROGRAM_LINE, Widen(ProgramLineText()).c_str());
    SetDlgItemTextW(dialog, IDC_RIGHTS_LINE, Widen(RightsNoticeText(CurrentYear())).c_str());
    SetDlgItemTextW(dialog, IDC_RELEASE_LINE, Widen(ReleaseLineText()).c_str());
}

INT_PTR CALLBACK AboutProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            // Stored first, because WM_COMMAND reads the pointer back from here.
            SetWindowLongPtrW(dialog, DWLP_USER, lParam);
            FillLines(dialog);
            CentreOnOwner(dialog);
            return TRUE;
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            // Esc and the close box arrive as IDCANCEL, so they end the dialog just as OK does.
            if (id == IDOK || id == IDCANCEL) {
                EndDialog(dialog, id);
                return TRUE;
            }
            auto* options = reinterpret_cast<UpdateOptions*>(GetWindowLongPtrW(dialog, DWLP_USER));
            // FALSE leaves a command that is not hidden to the dialog manager's default handling.
            return RunHiddenCommand(dialog, id, *options) ? TRUE : FALSE;
        }
        default:
            return FALSE;
    }
}

}  // namespace

void ShowAboutDialog(HWND owner, UpdateOptions& options) {
    DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_ABOUTBOX), owner, AboutProc,
                    reinterpret_cast<LPARAM>(&options));
}
