#include "app/gui/MessageBoxes.h"

#include <QMessageBox>

namespace {

int RunBox(QWidget* owner, const QString& text, QMessageBox::StandardButtons buttons) {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("ZanferUpdate"), text, buttons, owner);
    // The texts carry the instrument's replies: a tag in one is text, not markup.
    box.setTextFormat(Qt::PlainText);
    return box.exec();
}

}  // namespace

void ShowOkMessage(QWidget* owner, const QString& text) {
    RunBox(owner, text, QMessageBox::Ok);
}

bool AskYesNo(QWidget* owner, const QString& text) {
    return RunBox(owner, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}
