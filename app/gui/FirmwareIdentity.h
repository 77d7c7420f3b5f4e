#pragma once
// The carried firmware as the dialogs name it: version text and build number.

#include <QString>

QString FirmwareVersion();
int FirmwareBuild();
// "Zanfer v3.17.17 (B614) Firmware Updater for 6800 Laser Diode Drivers"
QString MainDialogCaption();
// "Contains 6800 firmware v3.17.17 (B614)"
QString FirmwareLine();
