#include "app/gui/DialogUnits.h"

#include <QApplication>
#include <QFontMetrics>

DialogUnits::DialogUnits(const QFont& font) {
    // The average width is taken over the 52 Latin letters, rounded, as the dialog
    // manager of the templates' home platform measures it.
    const QFontMetrics metrics(font);
    const int letters =
        metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    m_baseX = (letters / 26 + 1) / 2;
    m_baseY = metrics.height();
}

// The templates' font measures 6 by 13 base units at 8 points. The desktop's sans-serif
// faces run wider; at semi-condensed width they come to the same units, so the texts
// fill their places as the templates drew them.
QFont DialogFont() {
    QFont font = QApplication::font();
    font.setPointSize(8);
    font.setStretch(QFont::SemiCondensed);
    return font;
}
