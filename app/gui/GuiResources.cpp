/*
 * Loads the dialogs' pictures by finding PNG data among the program's resources and decoding it.
 */
#include "app/gui/GuiResources.h"

#include <QBitmap>

#include "platform/Resources.h"

namespace {

// A missing resource or data that does not decode gives a null pixmap, so callers test isNull()
// where it matters.
QPixmap LoadPng(std::string_view type, int id) {
    QPixmap pixmap;
    const platform::ResourceData resource = platform::FindResource(type, id);
    if (resource) {
        pixmap.loadFromData(resource.data, static_cast<uint>(resource.size), "PNG");
    }
    return pixmap;
}

}  // namespace

QPixmap LoadTransparentPicture() {
    QPixmap picture = LoadPng("BITMAP", IDB_PICTURE);
    if (!picture.isNull()) {
        picture.setMask(picture.createMaskFromColor(QColor(255, 255, 255), Qt::MaskInColor));
    }
    return picture;
}

QPixmap LoadIconPixmap() {
    return LoadPng("ICON", IDR_MAINFRAME);
}

QIcon LoadProgramIcon() {
    return QIcon(LoadIconPixmap());
}
