#pragma once
// The standard message boxes of the program: modal, owned by the given dialog, titled
// with the program's name, showing their text as plain text.

#include <QString>

class QWidget;

void ShowOkMessage(QWidget* owner, const QString& text);
// True when the user answers Yes.
bool AskYesNo(QWidget* owner, const QString& text);
