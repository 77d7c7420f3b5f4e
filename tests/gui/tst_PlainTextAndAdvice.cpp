// What the dialog shows of the instrument and of the system, on real widgets: the
// instrument's replies as plain text, whatever they hold, and a port this user may not
// open explained as the command line explains it.

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest>
#include <filesystem>

#include "app/gui/ZanferUpdateDlg.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/OtherUser.h"
#include "tests/support/PtyPair.h"
#include "tests/support/ScratchFolder.h"

using guitest::BoxAnswerer;
using guitest::ScriptedPortSource;
using guitest::ScriptedRun;

namespace {

const QString kPortInUse = QStringLiteral(
    "Unable to open the COM port for communications. This can be caused by another "
    "application using the COM port. Close any programs that might be using the port and "
    "try again.");

constexpr int kRunEndsMs = 30000;  // generous bound for a run that fails at its first step

}  // namespace

class PlainTextAndAdviceTest : public QObject {
    Q_OBJECT

private slots:
    // A reply with a place marker and a tag, in the status line and in a message box.
    void instrumentTextIsShownAsItIs() {
        UpdateOptions options;
        auto run = std::make_shared<ScriptedRun>();
        const std::string reply = "SN %1 <b>x</b> on ttyUSB1";
        const std::string message = reply + " is running a new verison of firmware.";
        run->body = [&](RunState& state, UpdateUi& ui, int) {
            state.SetStatusText(reply);
            state.progressPercent = 37;
            ui.ShowMessage(message);
            state.outcome = Outcome::ReportedAs(OutcomeKind::NewerBuild);
        };
        CZanferUpdateDlg dlg(
            options,
            std::make_unique<ScriptedPortSource>(std::vector<std::string>{"ttyUSB0", "ttyUSB1"}),
            guitest::ScriptedLaunchers(run));
        auto* status = dlg.findChild<QLabel*>("statusLine");
        dlg.findChild<QComboBox*>("portList")->setCurrentIndex(2);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));

        QString statusUnderBox;
        BoxAnswerer boxes;
        boxes.HoldUntil([&] {
            statusUnderBox = status->text();
            return !statusUnderBox.isEmpty();
        });
        QTest::mouseClick(dlg.findChild<QPushButton*>("updateButton"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.Texts().size(), 1, kRunEndsMs);

        QCOMPARE(statusUnderBox, QStringLiteral("SN %1 <b>x</b> on ttyUSB1: 37% complete"));
        QCOMPARE(status->textFormat(), Qt::PlainText);
        QCOMPARE(boxes.Texts().at(0), QString::fromStdString(message));
        QCOMPARE(boxes.Formats().at(0), Qt::PlainText);
        // Read as rich text, the line would have lost its tag.
        QVERIFY(Qt::mightBeRichText(statusUnderBox));
    }

    void portDeniedGetsTheGroupAndTheFix_data() {
        QTest::addColumn<bool>("autoMode");
        QTest::newRow("the port chosen") << false;
        QTest::newRow("auto mode") << true;
    }

    // The real sequence on a pseudo-terminal owned as serial devices are, by a user who
    // is not in its group: the described message, then the reason and the fix.
    void portDeniedGetsTheGroupAndTheFix() {
        QFETCH(bool, autoMode);
        const group* dialout = getgrnam("dialout");
        if (geteuid() != 0 || dialout == nullptr) {
            QSKIP("needs root and a dialout group to make a device nobody may not open");
        }
        testsupport::PtyPair pty;
        QVERIFY(pty.IsValid());
        const std::string& path = pty.SlavePath();
        QCOMPARE(chown(path.c_str(), 0, dialout->gr_gid), 0);
        QCOMPARE(chmod(path.c_str(), 0660), 0);
        testsupport::ScratchFolder temp;
        QCOMPARE(chmod(temp.Path().c_str(), 0777), 0);  // nobody writes the image there
        qputenv("TMPDIR", QByteArray::fromStdString(temp.Path()));
        qputenv("ZANFER_UPDATE_PORTS", QByteArray::fromStdString(path));
        const std::vector<platform::PortInfo> extra = platform::ExtraPortsFromEnvironment();
        QCOMPARE(extra.size(), size_t(1));

        UpdateOptions options;
        CZanferUpdateDlg dlg(options, MakeCatalogPortSource());
        auto* list = dlg.findChild<QComboBox*>("portList");
        auto* update = dlg.findChild<QPushButton*>("updateButton");
        const int entry = list->findText(QString::fromStdString(extra[0].name));
        QVERIFY(entry > 0);
        // <Auto> and this port alone: the machine's own ports are hidden from the suite
        // (tests/support/machine-ports-hidden.sh), so auto mode probes none of them.
        QCOMPARE(list->count(), 2);
        list->setCurrentIndex(autoMode ? 0 : entry);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));

        testsupport::OtherUser nobody;
        QVERIFY(nobody.Active());
        BoxAnswerer boxes;
        QTest::mouseClick(update, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!boxes.Texts().isEmpty() && update->text() == "Update" &&
                                     QApplication::activeModalWidget() == nullptr,
                                 kRunEndsMs);

        const QString advice = QStringLiteral(
                                   "Permission denied: you may not open %1. It belongs to the "
                                   "group dialout, and user nobody is not in it (or joined it "
                                   "after logging in).\nFix: sudo usermod -aG dialout nobody, "
                                   "then log out and back in (or run: newgrp dialout).")
                                   .arg(QString::fromStdString(path));
        if (autoMode) {
            // Auto mode gathers its ports' results into one box.
            QCOMPARE(boxes.Texts().size(), 1);
            QVERIFY2(boxes.Texts().at(0).contains(kPortInUse + '\n' + advice + '\n'),
                     qPrintable(boxes.Texts().at(0)));
        } else {
            QCOMPARE(boxes.Texts(), (QStringList{kPortInUse, advice}));
        }
        QVERIFY(std::filesystem::is_empty(temp.Path()));
        qunsetenv("TMPDIR");
        qunsetenv("ZANFER_UPDATE_PORTS");
    }
};

QTEST_MAIN(PlainTextAndAdviceTest)
#include "tst_PlainTextAndAdvice.moc"
