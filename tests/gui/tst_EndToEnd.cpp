// The real dialog against a simulated 6800 on a pseudo-terminal, listed through
// ZANFER_UPDATE_PORTS: the real port catalog, the real update sequence, the real ISP
// programmer. Update, progress rising, success, the unit then running build 614, and
// its record in the history.

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "app/gui/ZanferUpdateDlg.h"
#include "link/Instrument.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/SimFixture.h"
#include "update/History.h"

using guitest::BoxAnswerer;

namespace {

constexpr int kWholeUpdateMs = 120000;  // generous bound that still catches a hang
constexpr int kSimulatedLineBaud = 921600;

}  // namespace

class EndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void updatesASimulatedInstrument() {
        // Paced like a fast USB serial line, so that the image takes a few seconds and the
        // 250 ms poll sees the progress rise.
        sim::Options simOptions;
        simOptions.baud = kSimulatedLineBaud;
        // At this rate a real chip's work at each line end would outlast its receive FIFO;
        // the line-end timing is not what this test is about.
        simOptions.lineEndBusyUs = 0;
        testsupport::SimulatedInstrument unit(simOptions);
        QVERIFY2(unit.Start(), unit.Error().c_str());
        qputenv("ZANFER_UPDATE_PORTS", QByteArray::fromStdString(unit.DevicePath()));
        const std::vector<platform::PortInfo> extra = platform::ExtraPortsFromEnvironment();
        QCOMPARE(extra.size(), size_t(1));

        // The dialog records where the environment says, with no control of its own.
        QTemporaryDir station;
        QVERIFY(station.isValid());
        const std::string historyPath = station.filePath("history.jsonl").toStdString();
        qputenv("ZANFER_UPDATE_HISTORY", QByteArray::fromStdString(historyPath));

        UpdateOptions options;
        CZanferUpdateDlg dlg(options, MakeCatalogPortSource());
        auto* list = dlg.findChild<QComboBox*>("portList");
        auto* status = dlg.findChild<QLabel*>("statusLine");
        auto* progress = dlg.findChild<QProgressBar*>("progressBar");
        auto* update = dlg.findChild<QPushButton*>("updateButton");
        // The machine's own ports may be listed too: choose the simulator's.
        const int entry = list->findText(QString::fromStdString(extra[0].name));
        QVERIFY(entry > 0);
        list->setCurrentIndex(entry);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));

        // What the dialog shows while the run lasts, sampled more often than it polls.
        QList<int> shownPercents;
        QStringList statusLines;
        QTimer sampler;
        connect(&sampler, &QTimer::timeout, [&] {
            if (progress->isVisible() &&
                (shownPercents.isEmpty() || shownPercents.last() != progress->value())) {
                shownPercents << progress->value();
            }
            if (!status->text().isEmpty() && !statusLines.contains(status->text())) {
                statusLines << status->text();
            }
        });
        sampler.start(20);

        BoxAnswerer boxes;
        QTest::mouseClick(update, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(boxes.Texts().contains("The update was successful."),
                                 kWholeUpdateMs);
        sampler.stop();

        const QString name = QString::fromStdString(extra[0].name);
        QCOMPARE(boxes.Texts(),
                 (QStringList{"SN68001234 on " + name +
                                  " successfully upgraded from 3.16.2 to current version.",
                              "The update was successful."}));
        QVERIFY2(shownPercents.size() >= 3, qPrintable(QString::number(shownPercents.size())));
        QVERIFY(std::is_sorted(shownPercents.begin(), shownPercents.end()));
        QVERIFY(shownPercents.last() > 50);
        const QString programming = "Connected to " + name + ", updating firmware: ";
        QVERIFY2(std::any_of(statusLines.begin(), statusLines.end(),
                             [&](const QString& line) { return line.startsWith(programming); }),
                 qPrintable(statusLines.join('|')));
        QCOMPARE(update->text(), QStringLiteral("Update"));
        QVERIFY(!progress->isVisible());

        // The unit now runs the carried firmware.
        QVERIFY(unit.WaitForMode(sim::Mode::Firmware, 10000));
        CInstrument instrument;
        QVERIFY(instrument.OpenDevice(unit.DevicePath(), 38400, true));
        QCOMPARE(instrument.m_strBuild, std::string("B614"));
        QCOMPARE(instrument.m_strVersion, std::string("3.17.17"));

        // One record of the unit, before and after.
        qunsetenv("ZANFER_UPDATE_HISTORY");
        HistoryContents history;
        std::error_code error;
        QVERIFY2(ReadHistory(historyPath, history, error), error.message().c_str());
        QCOMPARE(history.records.size(), size_t(1));
        const HistoryRecord& record = history.records[0];
        QCOMPARE(record.serialNumber, std::string("SN68001234"));
        QCOMPARE(record.versionBefore, std::string("3.16.2"));
        QCOMPARE(record.versionAfter, std::string("3.17.17"));
        QCOMPARE(record.buildAfter, int64_t(614));
        QCOMPARE(record.result, std::string("programmed"));
        QVERIFY(record.image.builtIn);
    }

    // A folder for temporary files that is not there: the box names it and the system's
    // reason, and nothing reaches the unit.
    void namesTheTempFolderThatCannotTakeTheImage() {
        testsupport::SimulatedInstrument unit;
        QVERIFY2(unit.Start(), unit.Error().c_str());
        qputenv("ZANFER_UPDATE_PORTS", QByteArray::fromStdString(unit.DevicePath()));
        const std::vector<platform::PortInfo> extra = platform::ExtraPortsFromEnvironment();
        QCOMPARE(extra.size(), size_t(1));

        UpdateOptions options;
        CZanferUpdateDlg dlg(options, MakeCatalogPortSource());
        auto* list = dlg.findChild<QComboBox*>("portList");
        auto* update = dlg.findChild<QPushButton*>("updateButton");
        const int entry = list->findText(QString::fromStdString(extra[0].name));
        QVERIFY(entry > 0);
        list->setCurrentIndex(entry);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));

        const QByteArray savedTemp = qgetenv("TMPDIR");
        const QString missing = QDir::tempPath() + "/zanfer-no-such-folder";
        QVERIFY(!QDir(missing).exists());
        qputenv("TMPDIR", missing.toUtf8());
        BoxAnswerer boxes;
        QTest::mouseClick(update, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!boxes.Texts().isEmpty(), kWholeUpdateMs);
        if (savedTemp.isNull()) {
            qunsetenv("TMPDIR");
        } else {
            qputenv("TMPDIR", savedTemp);
        }

        QCOMPARE(boxes.Texts().first(),
                 "Unable to prepare firmware image for downloading. No file could be made in "
                 "the folder for temporary files, " +
                     missing + ": No such file or directory.");
        QTRY_COMPARE_WITH_TIMEOUT(update->text(), QStringLiteral("Update"), kWholeUpdateMs);
        QVERIFY(unit.Commands().empty());
    }
};

QTEST_MAIN(EndToEndTest)
#include "tst_EndToEnd.moc"
