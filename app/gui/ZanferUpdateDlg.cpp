/*
 * Builds the main dialog from fixed template coordinates and connects its widgets to the
 * RunController. Clicks, device changes and quit requests go into the controller, which answers
 * through the RunView methods that redraw the widgets, fill the port list or open boxes. The
 * dialog keeps no run state of its own: it asks the controller whether a run is busy and draws the
 * look it is given. The font has to be set before any geometry is computed, and the widgets have
 * to exist before the port list is filled.
 */
#include "app/gui/ZanferUpdateDlg.h"

#include <QAction>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>

#include "app/gui/AboutDlg.h"
#include "app/gui/DialogUnits.h"
#include "app/gui/FirmwareIdentity.h"
#include "app/gui/GuiResources.h"
#include "app/gui/HiddenCommands.h"
#include "app/gui/MessageBoxes.h"
#include "platform/Resources.h"
#include "update/BuiltInFirmware.h"

namespace {

// Template 102 measures 401 by 270 dialog units; the texts stand in a column right of
// the picture, the steps indented within it.
constexpr int kTemplateWidth = 401;
constexpr int kTemplateHeight = 270;
constexpr int kColumnLeft = 96;
// The column ends at 96 + 296 = 392, which leaves 9 of the template's 401 units as the right
// margin.
constexpr int kColumnWidth = 296;
// The status line's room: from below the port list to the progress bar, two lines.
constexpr int kStatusBandTop = 164;
// 164 + 18 = 182, exactly the top of the progress bar, so a taller band would overlap the bar.
constexpr int kStatusBandHeight = 18;
constexpr int kStepIndent = 12;

// One fixed paragraph, with its position and size in dialog units. The indent moves the left edge
// and narrows the label by the same amount, so the right edge stays put: an indented step starts
// at 108 and is 284 wide, ending at 392 like the others.
struct TemplateText {
    const char* text;
    int indent;
    int y;
    int height;
};

const TemplateText kTexts[] = {
    {"This software tool allows you to update your instrument's firmware to the latest "
     "version quickly and easily.",
     0, 9, 18},
    {"The USB port is used. You will need a USB cable and an available USB port on your PC "
     "to do the update.",
     0, 31, 18},
    {"Follow these steps:", 0, 54, 9},
    {"1. Connect the USB port of the instrument to an available port on the PC", kStepIndent, 66,
     9},
    {"2. Make sure the unit is on and can communicate with the PC", kStepIndent, 77, 9},
    {"3. Click the Update button below.", kStepIndent, 88, 9},
    {"A progress indicator will show the percentage complete. If a programming cycle fails, "
     "check your cables and connection to the instrument, and retry the process. If you "
     "continue to receive failure messages, note the error code and contact the factory.",
     0, 103, 36},
};

}  // namespace

// The port source is declared before the controller, so it is built first and destroyed last; the
// lister lambda can therefore use it for as long as the controller lives. The options are held by
// reference and must outlive the dialog.
CZanferUpdateDlg::CZanferUpdateDlg(UpdateOptions& options, std::unique_ptr<PortSource> ports,
                                   const RunLauncherFactory& launcherFactory, QWidget* parent)
    : QDialog(parent),
      m_options(options),
      m_portSource(std::move(ports)),
      m_controller(*this, options, launcherFactory, [this] { return m_portSource->ListPorts(); }) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // This comes before the sizing and the Build calls, since each derives its dialog units from
    // font(). A font set later would leave the geometry at the old scale.
    setFont(DialogFont());
    setFixedSize(DialogUnits(font()).Size(kTemplateWidth, kTemplateHeight));
    BuildTexts();
    BuildRunControls();
    AddAboutEntry();
    InstallHiddenCommands(this, options);

    setWindowIcon(LoadProgramIcon());
    // Needs the combo box from BuildRunControls. The box is still empty here, so its current index
    // is passed on as -1, meaning no earlier choice.
    FillPortList(false);
    m_picture = LoadTransparentPicture();
    setWindowTitle(MainDialogCaption());

    connect(m_portSource.get(), &PortSource::deviceChanged, this,
            [this] { m_controller.DeviceChanged(); });
}

CZanferUpdateDlg::~CZanferUpdateDlg() = default;

void CZanferUpdateDlg::BuildTexts() {
    const DialogUnits du(font());
    for (const TemplateText& entry : kTexts) {
        auto* label = new QLabel(QString::fromLatin1(entry.text), this);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setGeometry(du.Rect(kColumnLeft + entry.indent, entry.y, kColumnWidth - entry.indent,
                                   entry.height));
    }
}

void CZanferUpdateDlg::BuildRunControls() {
    const DialogUnits du(font());
    auto* portLabel = new QLabel(QStringLiteral("COM Port:"), this);
    portLabel->setGeometry(du.Rect(180, 149, 40, 12));
    portLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    m_portList = new QComboBox(this);
    m_portList->setObjectName(QStringLiteral("portList"));
    m_portList->setEditable(false);
    m_portList->setGeometry(du.Rect(224, 148, 80, 14));

    m_statusLine = new QLabel(this);
    m_statusLine->setObjectName(QStringLiteral("statusLine"));
    // It shows the instrument's replies: a tag in one is text, not markup.
    m_statusLine->setTextFormat(Qt::PlainText);
    // One line sits where it always did (centred on y 174); a text too long for it wraps
    // to a second line in the room below the port list instead of being clipped.
    m_statusLine->setAlignment(Qt::AlignCenter);
    m_statusLine->setWordWrap(true);
    m_statusLine->setGeometry(
        du.Rect(kColumnLeft, kStatusBandTop, kColumnWidth, kStatusBandHeight));

    m_progressBar = new QProgressBar(this);
    m_progressBar->setObjectName(QStringLiteral("progressBar"));
    // The range matches the percent of RunLook. QProgressBar ignores a value outside its range and
    // keeps the old one.
    m_progressBar->setRange(0, 100);
    m_progressBar->setTextVisible(false);
    m_progressBar->setGeometry(du.Rect(kColumnLeft, 182, kColumnWidth, 10));
    m_progressBar->hide();

    m_updateButton = new QPushButton(QStringLiteral("Update"), this);
    m_updateButton->setObjectName(QStringLiteral("updateButton"));
    m_updateButton->setGeometry(du.Rect(194, 200, 100, 30));
    QFont large = m_updateButton->font();
    // Multiplying before dividing keeps the half in integer arithmetic: 8 points give 24 / 2 = 12,
    // whereas 3 / 2 taken first would be 1.
    large.setPointSize(large.pointSize() * 3 / 2);
    large.setBold(true);
    m_updateButton->setFont(large);
    connect(m_updateButton, &QPushButton::clicked, this, &CZanferUpdateDlg::OnUpdateButton);

    m_closeButton = new QPushButton(QStringLiteral("Close"), this);
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    m_closeButton->setGeometry(du.Rect(194, 236, 100, 22));
    connect(m_closeButton, &QPushButton::clicked, this, &CZanferUpdateDlg::reject);

    // Enter does nothing in this dialog: neither button is a default button.
    for (QPushButton* button : {m_updateButton, m_closeButton}) {
        // QDialog makes its push buttons auto-default, which would let Enter press one of them.
        button->setAutoDefault(false);
    }
}

// There is no system menu to extend here, so the About entry lives in the dialog's
// context menu and on F1.
void CZanferUpdateDlg::AddAboutEntry() {
    const QString text = QString::fromStdString(platform::LoadResourceString(IDS_ABOUTBOX));
    // Without the resource text there is no About entry at all, neither in the menu nor on F1.
    if (text.isEmpty()) {
        return;
    }
    auto* about = new QAction(text, this);
    about->setObjectName(QStringLiteral("aboutAction"));
    about->setShortcut(QKeySequence(Qt::Key_F1));
    connect(about, &QAction::triggered, this, &CZanferUpdateDlg::OpenAbout);
    // Adding the action to the dialog is what makes F1 work and, with the policy below, puts the
    // entry in the context menu; being its child alone does neither.
    addAction(about);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

void CZanferUpdateDlg::OpenAbout() {
    CAboutDlg about(m_options, this);
    about.exec();
}

void CZanferUpdateDlg::FillPortList(bool selectNewPort) {
    m_controller.FillPortList(selectNewPort, m_portList->currentIndex());
}

void CZanferUpdateDlg::ShowPorts(const QStringList& entries, int selected) {
    // The entries must match the controller's list shifted by one, because "<Auto>" stands first.
    // The controller's list therefore has to be up to date before this is called.
    const std::vector<platform::PortInfo>& listed = m_controller.ListedPorts();
    m_portList->clear();
    for (int i = 0; i < entries.size(); ++i) {
        // Each item carries its port number as data, and "<Auto>" carries 0. With listed ports 3
        // and 7, the three items carry 0, 3 and 7.
        const int number = i > 0 ? listed[static_cast<size_t>(i - 1)].number : 0;
        m_portList->addItem(entries[i], number);
    }
    // Done last, because adding the first item to an empty combo box already selects it.
    m_portList->setCurrentIndex(selected);
}

int CZanferUpdateDlg::SelectedEntry() const {
    return m_portList->currentIndex();
}

void CZanferUpdateDlg::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_picture);
    QDialog::paintEvent(event);
}

// Enter is swallowed before QDialog can look for a button to press. Other keys go on to QDialog,
// which turns Esc into reject().
void CZanferUpdateDlg::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Close, Esc and the window's close box all arrive here; a run can only be cancelled
// through the Update button.
void CZanferUpdateDlg::reject() {
    if (m_controller.Busy()) {
        return;
    }
    QDialog::reject();
}

void CZanferUpdateDlg::RequestQuit() {
    m_controller.RequestQuit();
}

void CZanferUpdateDlg::OnUpdateButton() {
    m_controller.UpdateClicked(m_portList->currentIndex());
}

// Shows one complete look, so nothing depends on the look before it. The Update button has its own
// enabled flag rather than following the running state, because during a run it is the way to
// cancel.
void CZanferUpdateDlg::Draw(const RunLook& look) {
    m_portList->setEnabled(!look.running);
    m_updateButton->setText(look.updateText);
    m_updateButton->setEnabled(look.updateEnabled);
    m_closeButton->setEnabled(!look.running);
    m_statusLine->setText(look.statusLine);
    m_progressBar->setValue(look.percent);
    m_progressBar->setVisible(look.running);
    if (look.running) {
        setCursor(Qt::WaitCursor);
    } else {
        unsetCursor();
    }
}

void CZanferUpdateDlg::ShowMessage(const QString& text) {
    ShowOkMessage(this, text);
}

bool CZanferUpdateDlg::AskYesNo(const QString& text) {
    // The leading :: is needed: a plain name would find only this member, which takes one
    // argument, and hide the free function.
    return ::AskYesNo(this, text);
}

void CZanferUpdateDlg::CloseBoxes() {
    // The search is recursive, so a box opened over another dialog is found too. Rejecting a box
    // only ends its own event loop; the box objects live in the functions that opened them, which
    // cannot return before this loop is done.
    for (QDialog* box : findChildren<QDialog*>()) {
        if (box->isVisible()) {
            box->reject();
        }
    }
}

void CZanferUpdateDlg::Quit() {
    // Calls done() directly rather than reject(), whose busy check could refuse to close the
    // dialog.
    QDialog::done(QDialog::Rejected);
}
