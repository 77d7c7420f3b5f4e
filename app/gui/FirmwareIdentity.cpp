/*
 * Converts the firmware texts shared by the dialogs from std::string to QString, and passes the
 * built-in build number through unchanged.
 */
#include "app/gui/FirmwareIdentity.h"

#include "app/dialog/DialogTexts.h"
#include "update/BuiltInFirmware.h"

QString FirmwareVersion() {
    return QString::fromStdString(FirmwareVersionText());
}

int FirmwareBuild() {
    return FIRMWARE_BUILD;
}

QString MainDialogCaption() {
    return QString::fromStdString(MainDialogCaptionText());
}

QString FirmwareLine() {
    return QString::fromStdString(FirmwareLineText());
}
