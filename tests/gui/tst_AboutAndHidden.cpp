// The About dialog and the hidden option commands of both dialogs.

#include <QAction>
#include <QDate>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include "app/gui/AboutDlg.h"
#include "app/gui/ZanferUpdateApp.h"
#include "app/gui/ZanferUpdateDlg.h"
#include "tests/gui/GuiTestSupport.h"

using guitest::BoxAnswerer;
using guitest::ScriptedPortSource;
using guitest::ScriptedRun;

namespace {

// hiddenCommands compares these texts whole and in order with what the boxes show, so a change of
// one character in the dialogs' wording has to be made here as well.
const QString kForceSet = QStringLiteral(
    "CAUTION! Firmware update will be forced, regardless of actual version. Ensure you have "
    "the proper instrument connected before upgrading!");
const QString kForceClear = QStringLiteral(
    "Firmware update will not be forced, and instrument version will be checked before "
    "update.");
const QString kBypassSet = QStringLiteral(
    "Internal bootloader check is now BYPASSED (use for previously programmed units).");
const QString kBypassClear =
    QStringLiteral("Internal bootloader check is now ENABLED (will look for unprogrammed CPUs).");
const QString k38400Set = QStringLiteral("Do not try 9600 baud (38,400 only).");
const QString k38400Clear = QStringLiteral("Try both 38,400 baud and 9600 baud.");

// A name other than "about" gives the main dialog. The tests read `options` after the key presses,
// so the dialog has to work on the caller's object; each caller declares it before the dialog,
// which keeps it alive until the dialog is gone. The main dialog gets an empty port list and a
// scripted run, since no test here starts an update.
std::unique_ptr<QDialog> MakeDialog(const QString& which, UpdateOptions& options) {
    if (which == "about") {
        return std::make_unique<CAboutDlg>(options);
    }
    return std::make_unique<CZanferUpdateDlg>(
        options, std::make_unique<ScriptedPortSource>(std::vector<std::string>{}),
        guitest::ScriptedLaunchers(std::make_shared<ScriptedRun>()));
}

// findChild matches the widget's object name and returns null when no label has it. The callers
// use the result unchecked, so the names here must stay in step with those the About dialog sets.
QLabel* LabelNamed(QDialog& dlg, const char* name) {
    return dlg.findChild<QLabel*>(name);
}

}  // namespace

// Qt Test runs each private slot as a test of its own and feeds hiddenCommands the rows of
// hiddenCommands_data. Each test builds its own UpdateOptions, so a toggled option does not carry
// over into the next one.
class AboutAndHiddenTest : public QObject {
    Q_OBJECT

private slots:
    void aboutDialogContents() {
        UpdateOptions options;
        CAboutDlg about(options);
        QCOMPARE(about.windowTitle(), QStringLiteral("About ZanferUpdate"));
        QCOMPARE(LabelNamed(about, "programLine")->text(),
                 QStringLiteral("ZanferUpdate Version 3.17.17"));
        QCOMPARE(LabelNamed(about, "firmwareLine")->text(),
                 QStringLiteral("Contains 6800 firmware v3.17.17 (B614)"));
        // The macro is joined to its neighbours as adjacent literals, so ZANFER_PROGRAM_VERSION
        // has to remain a string literal.
        QCOMPARE(LabelNamed(about, "releaseLine")->text(),
                 QStringLiteral("Release " ZANFER_PROGRAM_VERSION " of the program"));
        const QString year = QString::number(QDate::currentDate().year());
        QVERIFY2(LabelNamed(about, "rightsNotice")->text().contains(year),
                 qPrintable(LabelNamed(about, "rightsNotice")->text()));
        QVERIFY(!LabelNamed(about, "icon")->pixmap().isNull());
        // Template 100 is 235 by 55 dialog units of a font with 6 by 13 base units.
        const double templateRatio = (235 * 6 / 4.0) / (55 * 13 / 8.0);
        // The template works out to 352.5 by 89.375 pixels, a ratio of about 3.944, so roughly
        // 3.84 to 4.04 passes. Without the cast the division of two ints would drop the fraction.
        const double ratio = double(about.width()) / about.height();
        QVERIFY2(qAbs(ratio - templateRatio) < 0.1, qPrintable(QString::number(ratio)));
        for (QLabel* label : about.findChildren<QLabel*>()) {
            QVERIFY2(label->sizeHint().width() <= label->width(), qPrintable(label->text()));
        }
        // The four lines one below the other, each a whole line high, inside the box.
        int lineTop = 0;
        for (const char* name : {"programLine", "rightsNotice", "firmwareLine", "releaseLine"}) {
            const QLabel* line = LabelNamed(about, name);
            // lineTop is the first pixel row below the previous line: a line at y 10 with height
            // 15 lets the next one start at 25. Lines may touch but not overlap.
            QVERIFY2(line->y() >= lineTop, name);
            QVERIFY2(line->height() >= line->fontMetrics().height(), name);
            lineTop = line->y() + line->height();
        }
        QVERIFY(lineTop <= about.height());

        // show() rather than exec() returns at once, so the test itself can click OK and then read
        // the result the dialog keeps.
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        QTest::mouseClick(about.findChild<QPushButton*>("okButton"), Qt::LeftButton);
        QVERIFY(!about.isVisible());
        QCOMPARE(about.result(), int(QDialog::Accepted));
    }

    // The year is an argument, so these checks do not depend on the clock, unlike the one in
    // aboutDialogContents.
    void rightsNoticeNamesTheYear() {
        QVERIFY(RightsNotice(2031).contains("2031"));
        QVERIFY(RightsNotice(2026).contains("Zanfer Instruments"));
    }

    // The About entry: the dialog's context menu and F1.
    void aboutReachedFromMainDialog() {
        UpdateOptions options;
        auto dlg = MakeDialog("main", options);
        QAction* about = dlg->findChild<QAction*>("aboutAction");
        QVERIFY(about);
        QCOMPARE(about->text(), QStringLiteral("&About ZanferUpdate..."));
        // Under Qt::ActionsContextMenu Qt builds the context menu from the widget's own action
        // list; an action that is merely a child of the dialog would not appear in it.
        QVERIFY(dlg->actions().contains(about));
        QCOMPARE(dlg->contextMenuPolicy(), Qt::ActionsContextMenu);

        dlg->show();
        // Shortcuts are delivered to the active window, so being exposed is not enough before the
        // F1 press.
        QVERIFY(QTest::qWaitForWindowActive(dlg.get()));
        BoxAnswerer boxes;
        QTest::keyClick(dlg.get(), Qt::Key_F1);
        QCOMPARE(boxes.AboutDialogsSeen(), 1);
        dlg->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dlg.get()));
        // The firmware line names the same version and build as the main caption.
        QVERIFY(boxes.AboutTexts().contains("Contains 6800 firmware v3.17.17 (B614)"));
        QVERIFY(dlg->windowTitle().contains("v3.17.17 (B614)"));
        // trigger() fires the action itself, with no need for the shortcut or for an active
        // window. The count goes on from the F1 press, hence 2.
        about->trigger();
        QCOMPARE(boxes.AboutDialogsSeen(), 2);
    }

    // Each command is a toggle pressed twice, so the first message is the opposite of the starting
    // state and the final values equal what the switches set. Started with /f, for instance, the
    // force option goes true, false, true: the clear text comes first, then the set text.
    void hiddenCommands_data() {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QStringList>("arguments");  // the program's command line
        QTest::addColumn<int>("key");
        QTest::addColumn<QStringList>("messages");  // after two presses
        QTest::addColumn<bool>("finalForce");
        QTest::addColumn<bool>("finalBypass");

        for (const QString dialog : {"main", "about"}) {
            const QByteArray d = dialog.toLatin1();
            QTest::newRow(d + ": Alt+F without switches")
                << dialog << QStringList{"ZanferUpdate"} << int(Qt::Key_F)
                << QStringList{kForceSet, kForceClear} << false << false;
            QTest::newRow(d + ": Alt+F started with /f")
                << dialog << QStringList{"ZanferUpdate", "/f"} << int(Qt::Key_F)
                << QStringList{kForceClear, kForceSet} << true << false;
            QTest::newRow(d + ": Alt+B without switches")
                << dialog << QStringList{"ZanferUpdate"} << int(Qt::Key_B)
                << QStringList{kBypassSet, kBypassClear} << false << false;
            // Both switches are given, in capitals, though just the bypass is toggled: finalForce
            // staying true shows that Alt+B leaves the other option alone.
            QTest::newRow(d + ": Alt+B started with /F /B")
                << dialog << QStringList{"ZanferUpdate", "/F", "/B"} << int(Qt::Key_B)
                << QStringList{kBypassClear, kBypassSet} << true << true;
            QTest::newRow(d + ": Alt+9")
                << dialog << QStringList{"ZanferUpdate", "/b"} << int(Qt::Key_9)
                << QStringList{k38400Set, k38400Clear} << false << true;
        }
    }

    void hiddenCommands() {
        QFETCH(QString, dialog);
        QFETCH(QStringList, arguments);
        QFETCH(int, key);
        QFETCH(QStringList, messages);
        QFETCH(bool, finalForce);
        QFETCH(bool, finalBypass);

        UpdateOptions options;
        // The options are parsed before the dialog exists, so the first key press toggles the
        // state the switches left.
        ParseCommandLine(CZanferUpdateApp::CommandLineText(arguments), options);
        auto dlg = MakeDialog(dialog, options);
        dlg->show();
        QVERIFY(QTest::qWaitForWindowActive(dlg.get()));
        BoxAnswerer boxes;
        QTest::keyClick(dlg.get(), Qt::Key(key), Qt::AltModifier);
        // mid(0, 1) is a list of one text, so a second box after the first press would fail here
        // too. Texts() accumulates, which is why the later comparison takes the whole list.
        QCOMPARE(boxes.Texts(), messages.mid(0, 1));
        // The offscreen platform does not hand activation back when the box closes.
        dlg->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dlg.get()));
        QTest::keyClick(dlg.get(), Qt::Key(key), Qt::AltModifier);
        QCOMPARE(boxes.Texts(), messages);
        QCOMPARE(options.forceUpdate.load(), finalForce);
        QCOMPARE(options.bypassBootloaderCheck.load(), finalBypass);
        // No row starts with this option set, so false is right both for the Alt+9 rows, after two
        // presses, and for the rows that do not touch it.
        QCOMPARE(options.only38400Baud.load(), false);
    }

    // hiddenCommands presses twice and so ends where it began; a single press is needed to see the
    // option become true.
    void firstBaudCommandSetsTheOption() {
        UpdateOptions options;
        auto dlg = MakeDialog("main", options);
        dlg->show();
        QVERIFY(QTest::qWaitForWindowActive(dlg.get()));
        BoxAnswerer boxes;
        QTest::keyClick(dlg.get(), Qt::Key_9, Qt::AltModifier);
        QCOMPARE(boxes.Texts(), QStringList{k38400Set});
        QVERIFY(options.only38400Baud);
    }

    void commandLineAfterTheProgramName() {
        QCOMPARE(CZanferUpdateApp::CommandLineText({"ZanferUpdate"}), std::string());
        QCOMPARE(CZanferUpdateApp::CommandLineText({"ZanferUpdate", "/f", "/ b"}),
                 std::string("/f / b"));
        UpdateOptions options;
        // Joining with spaces gives "/f / b" again, the same text as for the arguments "/f" and "/
        // b" above, so the parser cannot tell the two apart.
        ParseCommandLine(CZanferUpdateApp::CommandLineText({"ZanferUpdate", "/f", "/", "b"}),
                         options);
        QVERIFY(options.forceUpdate);
        QVERIFY(!options.bypassBootloaderCheck);  // " b" counts by its first character
    }
};

QTEST_MAIN(AboutAndHiddenTest)
#include "tst_AboutAndHidden.moc"
