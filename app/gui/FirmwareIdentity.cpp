#include "app/gui/FirmwareIdentity.h"

#include "update/BuiltInFirmware.h"

QString FirmwareVersion() {
    return QString::fromStdString(FirmwareVersionText());
}

int FirmwareBuild() {
    return FIRMWARE_BUILD;
}

QString MainDialogCaption() {
    return QStringLiteral("Zanfer v%1 (B%2) Firmware Updater for 6800 Laser Diode Drivers")
        .arg(FirmwareVersion(), QString::number(FirmwareBuild()));
}

QString FirmwareLine() {
    return QStringLiteral("Contains 6800 firmware v") + FirmwareVersion() +
           QStringLiteral(" (B%1)").arg(FirmwareBuild());
}
