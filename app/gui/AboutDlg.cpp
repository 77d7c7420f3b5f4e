/*
 * Builds a fixed-size dialog by hand from template coordinates, which DialogUnits converts using
 * the dialog's font. The constructor sets the window's title, flags and font, lets BuildControls
 * place the icon, four text lines and the OK button, and then installs the hidden commands on the
 * dialog with the caller's options.
 */
#include "app/gui/AboutDlg.h"

#include <QDate>
#include <QLabel>
#include <QPushButton>

#include "app/dialog/DialogTexts.h"
#include "app/gui/DialogUnits.h"
#include "app/gui/FirmwareIdentity.h"
#include "app/gui/GuiResources.h"
#include "app/gui/HiddenCommands.h"

namespace {

// Template 100 measures 235 by 55 dialog units.
constexpr int kTemplateWidth = 235;
constexpr int kTemplateHeight = 55;
// Four lines right of the icon, each a line of text high, 11 units apart, within the
// template's height; the same places as the Win32 template's.
constexpr int kLineWidth = 137;
constexpr int kLineHeight = 10;
// The fourth line starts at 8 + 3 * 11 = 41 and ends at 51, inside the height of 55.
constexpr int kFirstLineY = 8;
constexpr int kLineStep = 11;

QLabel* AddText(QWidget* parent, const DialogUnits& du, const char* name, const QString& text,
                int y) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    // The text spans 44 to 181 units across, which ends just left of the OK button at 184.
    label->setGeometry(du.Rect(44, y, kLineWidth, kLineHeight));
    return label;
}

}  // namespace

QString ProgramLine() {
    return QString::fromStdString(ProgramLineText());
}

QString RightsNotice(int year) {
    return QString::fromStdString(RightsNoticeText(year));
}

CAboutDlg::CAboutDlg(UpdateOptions& options, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("About ZanferUpdate"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    // Must come before BuildControls, which takes its dialog units from font(); a later change
    // would leave the controls sized for the old font.
    setFont(DialogFont());
    BuildControls();
    InstallHiddenCommands(this, options);
}

void CAboutDlg::BuildControls() {
    const DialogUnits du(font());
    setFixedSize(du.Size(kTemplateWidth, kTemplateHeight));

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("icon"));
    icon->setPixmap(LoadIconPixmap());
    // Only the position is in dialog units; the size stays 48 by 48 pixels whatever the font.
    icon->setGeometry(du.X(11), du.Y(10), 48, 48);

    const int year = QDate::currentDate().year();
    AddText(this, du, "programLine", ProgramLine(), kFirstLineY);
    AddText(this, du, "rightsNotice", RightsNotice(year), kFirstLineY + kLineStep);
    AddText(this, du, "firmwareLine", FirmwareLine(), kFirstLineY + 2 * kLineStep);
    AddText(this, du, "releaseLine", QString::fromStdString(ReleaseLineText()),
            kFirstLineY + 3 * kLineStep);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setDefault(true);
    ok->setGeometry(du.Rect(184, 7, 44, 14));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
