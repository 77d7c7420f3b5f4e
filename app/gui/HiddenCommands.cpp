/*
 * Binds Alt+F, Alt+B and Alt+9 to the hidden options of a dialog; each press flips the option
 * through the shared text function and shows the returned message.
 */
#include "app/gui/HiddenCommands.h"

#include <QShortcut>
#include <QWidget>

#include "app/gui/MessageBoxes.h"

namespace {

struct HiddenCommandKey {
    HiddenCommand command;
    Qt::Key mnemonic;
};

const HiddenCommandKey kHiddenCommands[] = {
    {HiddenCommand::Force, Qt::Key_F},
    {HiddenCommand::Build, Qt::Key_B},
    {HiddenCommand::Baud9600, Qt::Key_9},
};

}  // namespace

QString ToggleHiddenOption(HiddenCommand command, UpdateOptions& options) {
    return QString::fromStdString(ToggleHiddenOptionText(command, options));
}

// The shortcuts belong to the dialog and die with it. The options are captured by reference, so
// they must outlive the dialog.
void InstallHiddenCommands(QWidget* dialog, UpdateOptions& options) {
    for (const HiddenCommandKey& entry : kHiddenCommands) {
        auto* shortcut = new QShortcut(QKeySequence(Qt::ALT | entry.mnemonic), dialog);
        const HiddenCommand command = entry.command;
        QObject::connect(shortcut, &QShortcut::activated, dialog, [dialog, &options, command] {
            ShowOkMessage(dialog, ToggleHiddenOption(command, options));
        });
    }
}
