/*
 * Catches Alt keystrokes in a thread message hook, posts them to the dialog as button commands,
 * and toggles the matching option when the dialog procedure passes the command on.
 */
#include "HiddenKeys.h"

#include <string>

#include "WinText.h"
#include "app/dialog/DialogTexts.h"
#include "resource.h"

namespace {

// The key bit of a keystroke's lParam that says Alt is held.
constexpr LPARAM kAltDown = LPARAM{1} << 29;

// Virtual-key codes of letters and digits equal their uppercase ASCII codes, so Shift makes no
// difference. 0 means no hidden command.
int HiddenCommandOfKey(WPARAM key) {
    switch (key) {
        case 'F':
            return IDC_FORCE;
        case 'B':
            return IDC_BUILD;
        case '9':
            return IDC_BAUD9600;
        default:
            return 0;
    }
}

LRESULT CALLBACK FilterDialogMessages(int code, WPARAM wParam, LPARAM lParam) {
    auto* msg = reinterpret_cast<MSG*>(lParam);
    if (code == MSGF_DIALOGBOX && msg->message == WM_SYSKEYDOWN && (msg->lParam & kAltDown)) {
        const int command = HiddenCommandOfKey(msg->wParam);
        HWND dialog = GetAncestor(msg->hwnd, GA_ROOT);
        // Both dialogs of the program hold the Force button; message boxes do not.
        if (command != 0 && dialog != nullptr && GetDlgItem(dialog, IDC_FORCE) != nullptr) {
            // Posted, not sent, so the message box opens from the dialog's own loop after the hook
            // has returned. Returning 1 then keeps the keystroke from further processing.
            PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(command, BN_CLICKED), 0);
            return 1;
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

HiddenKeys::HiddenKeys()
    : m_hook(SetWindowsHookExW(WH_MSGFILTER, FilterDialogMessages, nullptr, GetCurrentThreadId())) {
}

HiddenKeys::~HiddenKeys() {
    if (m_hook != nullptr) {
        UnhookWindowsHookEx(m_hook);
    }
}

bool RunHiddenCommand(HWND dialog, int id, UpdateOptions& options) {
    if (id != IDC_FORCE && id != IDC_BUILD && id != IDC_BAUD9600) {
        return false;
    }
    // The cast relies on the HiddenCommand values being equal to the control ids.
    const std::string text = ToggleHiddenOptionText(static_cast<HiddenCommand>(id), options);
    ShowOkBox(dialog, Widen(text));
    return true;
}

void ShowOkBox(HWND owner, const std::wstring& text) {
    MessageBoxW(owner, text.c_str(), L"ZanferUpdate", MB_OK);
}
