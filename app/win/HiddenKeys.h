#pragma once
// The hidden buttons of both dialogs. They are created without the visible style, and
// the dialog manager gives mnemonics only to visible controls, so Alt+F, Alt+B and
// Alt+9 are taken from the dialogs' own message loop (a message filter hook) and sent
// on as the buttons' commands.

#include <windows.h>

#include <string>

#include "update/UpdateOptions.h"

// Installs the hook for the calling thread while it lives.
class HiddenKeys {
public:
    HiddenKeys();
    ~HiddenKeys();
    HiddenKeys(const HiddenKeys&) = delete;
    HiddenKeys& operator=(const HiddenKeys&) = delete;

private:
    HHOOK m_hook = nullptr;
};

// True when id is a hidden command (1004, 1006, 1009): its option is toggled and the
// message for the new value shown over the dialog.
bool RunHiddenCommand(HWND dialog, int id, UpdateOptions& options);

// A box with an OK button over the window, as every message of the program is shown.
void ShowOkBox(HWND owner, const std::wstring& text);
