#include "app/gui/HiddenCommands.h"

#include <QShortcut>
#include <QWidget>

#include "app/gui/MessageBoxes.h"

namespace {

struct HiddenCommandText {
    HiddenCommand command;
    Qt::Key mnemonic;
    std::atomic<bool> UpdateOptions::*option;
    const char* whenSet;
    const char* whenClear;
};

const HiddenCommandText kHiddenCommands[] = {
    {HiddenCommand::Force, Qt::Key_F, &UpdateOptions::forceUpdate,
     "CAUTION! Firmware update will be forced, regardless of actual version. Ensure you have "
     "the proper instrument connected before upgrading!",
     "Firmware update will not be forced, and instrument version will be checked before "
     "update."},
    {HiddenCommand::Build, Qt::Key_B, &UpdateOptions::bypassBootloaderCheck,
     "Internal bootloader check is now BYPASSED (use for previously programmed units).",
     "Internal bootloader check is now ENABLED (will look for unprogrammed CPUs)."},
    {HiddenCommand::Baud9600, Qt::Key_9, &UpdateOptions::only38400Baud,
     "Do not try 9600 baud (38,400 only).", "Try both 38,400 baud and 9600 baud."},
};

const HiddenCommandText& TextOf(HiddenCommand command) {
    for (const HiddenCommandText& entry : kHiddenCommands) {
        if (entry.command == command) {
            return entry;
        }
    }
    return kHiddenCommands[0];
}

}  // namespace

QString ToggleHiddenOption(HiddenCommand command, UpdateOptions& options) {
    const HiddenCommandText& text = TextOf(command);
    std::atomic<bool>& option = options.*text.option;
    const bool nowSet = !option.load();
    option.store(nowSet);
    return QString::fromLatin1(nowSet ? text.whenSet : text.whenClear);
}

void InstallHiddenCommands(QWidget* dialog, UpdateOptions& options) {
    for (const HiddenCommandText& entry : kHiddenCommands) {
        auto* shortcut = new QShortcut(QKeySequence(Qt::ALT | entry.mnemonic), dialog);
        const HiddenCommand command = entry.command;
        QObject::connect(shortcut, &QShortcut::activated, dialog, [dialog, &options, command] {
            ShowOkMessage(dialog, ToggleHiddenOption(command, options));
        });
    }
}
