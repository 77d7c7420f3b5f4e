// Draws the dialog program's own pictures: the 132 by 460 illustration along the main
// dialog's left edge (on pure white, which the dialog treats as transparent) and the
// 48 by 48 program icon. Usage: zanfer-gui-art <output folder>

#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cstdio>

namespace {

const QColor kPanel(52, 58, 70);
const QColor kPanelEdge(24, 28, 36);
const QColor kDisplay(36, 120, 72);
const QColor kDisplayText(190, 255, 200);
const QColor kBrand(20, 60, 130);
const QColor kLaser(230, 30, 30);
const QColor kCable(40, 40, 48);

void DrawBrand(QPainter& p) {
    // Sizes are in pixels, not points, so the text fits its fixed rectangles whatever the
    // resolution. Where the named font is not installed Qt substitutes another, and the picture
    // changes with it.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(20);
    font.setBold(true);
    p.setFont(font);
    p.setPen(kBrand);
    p.drawText(QRect(0, 12, 132, 26), Qt::AlignCenter, QStringLiteral("ZANFER"));
    font.setPixelSize(10);
    font.setBold(false);
    // The painter keeps its own copy of the font: changes to the local one count only once it is
    // set again.
    p.setFont(font);
    p.drawText(QRect(0, 36, 132, 14), Qt::AlignCenter, QStringLiteral("6800 Series"));
}

// The instrument's front panel: display, keys, the adjust knob and the laser output.
void DrawInstrument(QPainter& p, int top) {
    // Gradient coordinates are the painter's, not the shape's, so top has to be in them too or the
    // shading would stay behind when the panel moves.
    QLinearGradient body(0, top, 0, top + 92);
    body.setColorAt(0, kPanel.lighter(130));
    body.setColorAt(1, kPanel);
    p.setPen(QPen(kPanelEdge, 2));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(8, top, 116, 92), 6, 6);

    p.setPen(QPen(kPanelEdge, 1));
    p.setBrush(kDisplay);
    p.drawRect(QRectF(16, top + 10, 64, 30));
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(13);
    font.setBold(true);
    p.setFont(font);
    p.setPen(kDisplayText);
    p.drawText(QRectF(16, top + 10, 64, 16), Qt::AlignCenter, QStringLiteral("1.250A"));
    font.setPixelSize(9);
    p.setFont(font);
    p.drawText(QRectF(16, top + 25, 64, 14), Qt::AlignCenter, QStringLiteral("LD ON"));

    // The focal point (96, top + 20) lies up and left of the centre, which puts the highlight
    // there as if lit from that side.
    QRadialGradient knob(100, top + 26, 16, 96, top + 20);
    knob.setColorAt(0, QColor(200, 204, 212));
    knob.setColorAt(1, QColor(90, 94, 104));
    p.setPen(QPen(kPanelEdge, 1.5));
    p.setBrush(knob);
    p.drawEllipse(QPointF(101, top + 25), 13, 13);
    p.drawLine(QPointF(101, top + 25), QPointF(101, top + 14));

    const QColor keys[] = {QColor(210, 210, 215), QColor(210, 210, 215), QColor(40, 170, 80)};
    // The keys start at x = 16, 38 and 60; the last ends at 76, still under the display, which
    // ends at 80. They keep the knob's pen for their outline.
    for (int i = 0; i < 3; ++i) {
        p.setBrush(keys[i]);
        p.drawRoundedRect(QRectF(16 + i * 22, top + 52, 16, 10), 2, 2);
    }
    // Laser output connector with its warning light.
    p.setBrush(QColor(170, 170, 178));
    p.drawEllipse(QPointF(101, top + 64), 10, 10);
    p.setBrush(kPanelEdge);
    p.drawEllipse(QPointF(101, top + 64), 4, 4);
    p.setBrush(kLaser);
    p.drawEllipse(QPointF(84, top + 78), 3, 3);
    // Feet.
    p.setBrush(kPanelEdge);
    p.drawRect(QRectF(16, top + 92, 14, 4));
    p.drawRect(QRectF(102, top + 92, 14, 4));
}

// A laser diode in its can, firing a beam downward.
void DrawLaserDiode(QPainter& p, int top) {
    // The beam fades from opaque to clear over its 80 pixels. It is drawn before the can, whose
    // outline then covers the beam's upper edge.
    QLinearGradient beam(0, top + 40, 0, top + 120);
    beam.setColorAt(0, QColor(255, 40, 40, 255));
    beam.setColorAt(1, QColor(255, 40, 40, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(beam);
    QPainterPath cone;
    cone.moveTo(64, top + 40);
    cone.lineTo(68, top + 40);
    cone.lineTo(80, top + 120);
    cone.lineTo(52, top + 120);
    cone.closeSubpath();
    p.drawPath(cone);

    // The shading runs across from x = 48 to 84. The flange is wider, 44 to 88, and takes the end
    // colours beyond those points.
    QLinearGradient can(48, 0, 84, 0);
    can.setColorAt(0, QColor(150, 120, 60));
    can.setColorAt(0.5, QColor(240, 210, 130));
    can.setColorAt(1, QColor(130, 100, 50));
    p.setPen(QPen(QColor(90, 70, 30), 1.5));
    p.setBrush(can);
    p.drawRect(QRectF(44, top + 14, 44, 8));
    p.drawRoundedRect(QRectF(50, top, 32, 40), 4, 4);
    p.setBrush(QColor(255, 60, 60));
    p.drawEllipse(QPointF(66, top + 38), 3, 2);
    // Leads.
    p.setPen(QPen(QColor(120, 120, 128), 2));
    for (int x : {56, 66, 76}) {
        p.drawLine(QPointF(x, top), QPointF(x, top - 16));
    }
}

// The PC at the other end of the USB cable.
void DrawLaptop(QPainter& p, int top) {
    p.setPen(QPen(kPanelEdge, 2));
    p.setBrush(QColor(70, 76, 88));
    p.drawRoundedRect(QRectF(22, top, 88, 60), 4, 4);
    QLinearGradient screen(0, top + 6, 0, top + 54);
    screen.setColorAt(0, QColor(70, 140, 220));
    screen.setColorAt(1, QColor(30, 70, 150));
    p.setPen(Qt::NoPen);
    p.setBrush(screen);
    p.drawRect(QRectF(28, top + 6, 76, 48));
    // The updater's progress bar on the screen.
    p.setBrush(QColor(235, 235, 240));
    p.drawRect(QRectF(36, top + 34, 60, 8));
    p.setBrush(QColor(40, 190, 90));
    // The bar is filled 38 of the 58 pixels inside its track, about two thirds.
    p.drawRect(QRectF(37, top + 35, 38, 6));

    QPainterPath base;
    base.moveTo(14, top + 62);
    base.lineTo(118, top + 62);
    base.lineTo(126, top + 74);
    base.lineTo(6, top + 74);
    base.closeSubpath();
    p.setPen(QPen(kPanelEdge, 2));
    p.setBrush(QColor(150, 156, 168));
    p.drawPath(base);
}

// The cable from the instrument's USB socket to the PC.
void DrawCable(QPainter& p, int from, int to) {
    QPainterPath cable;
    cable.moveTo(20, from);
    // Both control points at x = 4 pull the cable left, to about x = 9 at its furthest. With a pen
    // 5 wide its edge stays near 6.5, inside the picture.
    cable.cubicTo(4, from + 80, 4, to - 80, 30, to);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kCable, 5, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(cable);
    p.setPen(QPen(kPanelEdge, 1.5));
    p.setBrush(QColor(160, 164, 172));
    // The plugs come after the cable to cover its round ends.
    p.drawRect(QRectF(14, from - 8, 12, 10));
    p.drawRect(QRectF(24, to - 2, 12, 10));
}

// The laser's own lead, from the output connector to the diode.
void DrawLaserLead(QPainter& p, int from, int to) {
    QPainterPath lead;
    lead.moveTo(101, from);
    // The lead leaves straight below the connector's centre, x = 101, and arrives from above at x
    // = 66, the diode's middle lead. Moving either shape means changing these numbers too.
    lead.cubicTo(104, from + 30, 66, to - 30, 66, to);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(200, 60, 40), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(lead);
}

// Anti-aliasing leaves almost-white pixels around each shape; make them pure white so
// that the dialog's transparent drawing leaves no pale fringe.
void SnapNearWhite(QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // All three channels must reach 240. The progress bar's track (235, 235, 240)
            // therefore stays as drawn, while the faintest end of the laser beam turns white. A
            // new light colour meant to be seen needs a channel below 240.
            if (c.red() >= 240 && c.green() >= 240 && c.blue() >= 240) {
                image.setPixelColor(x, y, Qt::white);
            }
        }
    }
}

QImage DrawPicture() {
    QImage image(132, 460, QImage::Format_RGB888);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    DrawBrand(p);
    DrawInstrument(p, 64);
    // The lead starts at the connector's lower edge, 64 + 64 + 10 = 138, and ends at 186, just
    // inside the diode's leads, which begin at 200 - 16 = 184. The diode is drawn afterwards, so
    // its leads lie over that end.
    DrawLaserLead(p, 138, 186);
    DrawLaserDiode(p, 200);
    DrawCable(p, 178, 356);
    DrawLaptop(p, 364);
    // Painting has to be finished before the pixels are read and changed directly.
    p.end();
    SnapNearWhite(image);
    return image;
}

QImage DrawIcon() {
    // The icon has a real alpha channel, so its smoothed edges blend with any background and need
    // no snapping to white.
    QImage image(48, 48, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient body(0, 4, 0, 44);
    body.setColorAt(0, kPanel.lighter(140));
    body.setColorAt(1, kPanel);
    p.setPen(QPen(kPanelEdge, 2));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(2, 6, 44, 34), 5, 5);
    p.setBrush(kDisplay);
    p.drawRect(QRectF(7, 11, 22, 12));
    p.setBrush(QColor(190, 194, 202));
    p.drawEllipse(QPointF(37, 17), 5, 5);
    // The update arrow.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 190, 90));
    QPainterPath arrow;
    // The outline runs clockwise from the tip at (24, 25); the shaft, x = 20 to 28, goes down to
    // 46, past the panel's lower edge at 40.
    arrow.moveTo(24, 25);
    arrow.lineTo(34, 35);
    arrow.lineTo(28, 35);
    arrow.lineTo(28, 46);
    arrow.lineTo(20, 46);
    arrow.lineTo(20, 35);
    arrow.lineTo(14, 35);
    arrow.closeSubpath();
    p.drawPath(arrow);
    p.setPen(QPen(kPanelEdge, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(arrow);
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    // Qt chooses its platform plugin while the application object is built, so this must come
    // first. Offscreen lets the program run on a machine without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Needed although no window opens: drawing text uses the font system that this object sets up.
    // It also takes Qt's own options out of argc, so the count is checked afterwards.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: zanfer-gui-art <output folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // The .png ending selects the format. The folder must exist already, as save does not make it.
    // If the picture cannot be saved, the icon is not drawn at all and the exit code is 1; wrong
    // usage gives 2.
    const bool ok = DrawPicture().save(folder + QStringLiteral("/zanfer-picture.png")) &&
                    DrawIcon().save(folder + QStringLiteral("/zanfer-update.png"));
    return ok ? 0 : 1;
}
