// The dialog ends on SIGTERM, SIGINT and SIGHUP, sent to this process as a shutdown, a
// terminal or a session would: at once when idle; during a run only after cancelling it
// the normal way, so that the unit gets its Go and the image file is removed.

#include <signal.h>
#include <unistd.h>

#include <QComboBox>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>
#include <algorithm>
#include <filesystem>

#include "app/gui/QuitRequests.h"
#include "app/gui/ZanferUpdateDlg.h"
#include "platform/SerialDevice.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/SimFixture.h"

using guitest::BoxAnswerer;
using guitest::ScriptedPortSource;
using guitest::ScriptedRun;

namespace {

constexpr int kQuitMs = 60000;         // generous bound for a cancelled run to end
constexpr int kProgrammingMs = 90000;  // until the image is on its way
constexpr int kSimulatedLineBaud = 115200;
constexpr std::size_t kVectorBytes = 32;  // the ARM exception vectors at the start of flash

// The image files the sequence extracts ("DXP" + hex digits + ".TMP") left in a folder.
int ImageFilesIn(const std::string& folder) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("DXP", 0) == 0 && name.size() > 4 &&
            name.compare(name.size() - 4, 4, ".TMP") == 0) {
            ++count;
        }
    }
    return count;
}

std::unique_ptr<CZanferUpdateDlg> ScriptedDialog(UpdateOptions& options,
                                                 std::shared_ptr<ScriptedRun> run) {
    auto dlg = std::make_unique<CZanferUpdateDlg>(
        options,
        std::make_unique<ScriptedPortSource>(std::vector<std::string>{"ttyUSB0", "ttyUSB1"}),
        guitest::ScriptedLaunchers(std::move(run)));
    dlg->findChild<QComboBox*>("portList")->setCurrentIndex(2);
    return dlg;
}

}  // namespace

class QuitTest : public QObject {
    Q_OBJECT

private slots:
    void idleDialogQuitsOnTheSignal_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
    }

    void idleDialogQuitsOnTheSignal() {
        QFETCH(int, signal);
        UpdateOptions options;
        auto run = std::make_shared<ScriptedRun>();
        auto dlg = ScriptedDialog(options, run);
        QuitRequests quit;
        QVERIFY(quit.IsValid());
        connect(&quit, &QuitRequests::quitRequested, dlg.get(), &CZanferUpdateDlg::RequestQuit);
        dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));

        QCOMPARE(kill(getpid(), signal), 0);
        QTRY_VERIFY(!dlg->isVisible());
        QCOMPARE(dlg->result(), int(QDialog::Rejected));
        QVERIFY(run->selections.empty());
    }

    // The worker waits for the user to close its message when the signal comes: the box
    // closes, the run is cancelled, nothing more is shown, and the dialog quits.
    void signalWhileTheWorkerWaitsOnABox() {
        UpdateOptions options;
        auto run = std::make_shared<ScriptedRun>();
        std::atomic<bool> messageReturned{false};
        run->body = [&](RunState& state, UpdateUi& ui, int) {
            ui.ShowMessage("No instrument found on ttyUSB1.");
            messageReturned = true;
            guitest::WaitForCancel(state);
            ui.ShowMessage("Cancelled.");
            state.outcome = Outcome::Cancelled();  // would offer a retry
        };
        auto dlg = ScriptedDialog(options, run);
        QuitRequests quit;
        connect(&quit, &QuitRequests::quitRequested, dlg.get(), &CZanferUpdateDlg::RequestQuit);
        dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));

        bool signalled = false;
        BoxAnswerer boxes;
        // Keeps the box open and sends the signal from inside its event loop.
        boxes.HoldUntil([&] {
            if (!signalled) {
                signalled = kill(getpid(), SIGTERM) == 0;
            }
            return false;
        });
        QTest::mouseClick(dlg->findChild<QPushButton*>("updateButton"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dlg->isVisible(), kQuitMs);
        QVERIFY(signalled);
        QVERIFY(messageReturned);
        QVERIFY(run->state->cancelRequested);
        QCOMPARE(boxes.Texts(), QStringList{"No instrument found on ttyUSB1."});
    }

    // The real sequence programming zanfer-sim: SIGTERM in the middle of the image.
    void sigtermMidProgrammingHandsTheUnitBackAndLeavesNoImage() {
        testsupport::SimulatorProcess sim({"--baud", std::to_string(kSimulatedLineBaud)});
        QVERIFY(sim.Start());
        testsupport::ScratchFolder temp;
        qputenv("TMPDIR", QByteArray::fromStdString(temp.Path()));
        qputenv("ZANFER_UPDATE_PORTS", QByteArray::fromStdString(sim.LinkPath()));
        const std::vector<platform::PortInfo> extra = platform::ExtraPortsFromEnvironment();
        QCOMPARE(extra.size(), size_t(1));

        UpdateOptions options;
        options.bypassBootloaderCheck = true;  // straight to the discovery
        {
            CZanferUpdateDlg dlg(options, MakeCatalogPortSource());
            QuitRequests quit;
            connect(&quit, &QuitRequests::quitRequested, &dlg, &CZanferUpdateDlg::RequestQuit);
            auto* list = dlg.findChild<QComboBox*>("portList");
            auto* progress = dlg.findChild<QProgressBar*>("progressBar");
            const int entry = list->findText(QString::fromStdString(extra[0].name));
            QVERIFY(entry > 0);
            list->setCurrentIndex(entry);
            dlg.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dlg));

            BoxAnswerer boxes;
            QTest::mouseClick(dlg.findChild<QPushButton*>("updateButton"), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(progress->value() > 0, kProgrammingMs);
            QCOMPARE(ImageFilesIn(temp.Path()), 1);

            QCOMPARE(kill(getpid(), SIGTERM), 0);
            QTRY_VERIFY_WITH_TIMEOUT(!dlg.isVisible(), kQuitMs);
            // Neither the sequence's failure message nor the retry prompt waits for a
            // user who is gone.
            QCOMPARE(boxes.Texts(), QStringList());
        }
        qunsetenv("TMPDIR");
        qunsetenv("ZANFER_UPDATE_PORTS");
        QCOMPARE(ImageFilesIn(temp.Path()), 0);

        // The port is free, and the unit was handed back to its code with the Go.
        platform::SerialDevice port;
        QVERIFY2(port.Open(sim.LinkPath()), qPrintable(port.LastError().code.message().c_str()));
        port.Close();
        QVERIFY(sim.Stop());
        const std::vector<std::string> commands = sim.Record().CommandsIn("isp");
        QVERIFY(!commands.empty());
        QCOMPARE(commands.back(), std::string("G 0 A"));
        // Cut short, not run to its end: sector 0, erased first and written last, is
        // still erased, so the unit waits in its boot loader for the next run.
        const std::vector<uint8_t> flash = sim.ReadFlash();
        QVERIFY(flash.size() >= kVectorBytes);
        QVERIFY(std::all_of(flash.begin(), flash.begin() + kVectorBytes,
                            [](uint8_t byte) { return byte == 0xFF; }));
    }
};

QTEST_MAIN(QuitTest)
#include "tst_Quit.moc"
