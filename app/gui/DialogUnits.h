#pragma once
// Dialog units: the dialogs are laid out in the units of their templates, which scale
// with the dialog font (a horizontal unit is a quarter of the font's average character
// width, a vertical unit an eighth of its height), so the proportions hold for any font.

#include <QFont>
#include <QRect>
#include <QSize>

class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);

    int X(int units) const { return (units * m_baseX + 2) / 4; }
    int Y(int units) const { return (units * m_baseY + 4) / 8; }
    QRect Rect(int x, int y, int width, int height) const {
        return QRect(X(x), Y(y), X(width), Y(height));
    }
    QSize Size(int width, int height) const { return QSize(X(width), Y(height)); }

private:
    int m_baseX;
    int m_baseY;
};

// The templates' font: the desktop's own sans-serif face at 8 points, semi-condensed.
QFont DialogFont();
