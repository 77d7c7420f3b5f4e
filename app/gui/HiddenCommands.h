#pragma once
// The hidden option commands of both dialogs: each toggles one update option and says
// what the new setting means. The buttons that carry them are never shown, so their
// mnemonics are keyboard shortcuts: Alt+F, Alt+B and Alt+9.

#include <QString>

#include "app/dialog/DialogTexts.h"
#include "update/UpdateOptions.h"

class QWidget;

// Inverts the command's option and returns the message for its new value.
QString ToggleHiddenOption(HiddenCommand command, UpdateOptions& options);

// Gives the dialog the three shortcuts; each toggles and shows its message.
void InstallHiddenCommands(QWidget* dialog, UpdateOptions& options);
