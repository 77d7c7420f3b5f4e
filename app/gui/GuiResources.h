#pragma once
// The dialogs' pictures, compiled into the program as resources: the picture along the
// main dialog's left edge and the program icon.

#include <QIcon>
#include <QPixmap>

constexpr int IDB_PICTURE = 118;
constexpr int IDR_MAINFRAME = 112;

// The picture with its pure white pixels masked out, so the dialog shows through.
QPixmap LoadTransparentPicture();
QPixmap LoadIconPixmap();
QIcon LoadProgramIcon();
