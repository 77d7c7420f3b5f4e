// Takes the pictures of the dialogs that the documentation shows: the idle main dialog,
// a run in progress against a simulated 6800, and the About dialog. Run on an X server
// (scripts/screenshots starts one with Xvfb). Usage: zanfer-gui-screenshots <folder>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

#include "app/gui/AboutDlg.h"
#include "app/gui/ZanferUpdateDlg.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/SimFixture.h"

namespace {

constexpr int kShownPercent = 40;  // the run is pictured once it got this far
constexpr int kRunTimeoutMs = 60000;
constexpr int kSimulatedLineBaud = 921600;

bool Save(QWidget& window, const QString& path) {
    QTest::qWait(200);  // let the window manager-less server settle the first paint
    const QPixmap shot = window.screen()->grabWindow(window.winId());
    const bool ok = shot.save(path);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
    return ok;
}

bool WaitForProgress(const QProgressBar* progress, int percent) {
    QDeadlineTimer deadline(kRunTimeoutMs);
    while (!deadline.hasExpired()) {
        if (progress->isVisible() && progress->value() >= percent) {
            return true;
        }
        QTest::qWait(20);
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: zanfer-gui-screenshots <output folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);

    QTemporaryDir linkFolder;
    sim::Options simOptions;
    simOptions.baud = kSimulatedLineBaud;  // slow enough to picture the run half way
    simOptions.lineEndBusyUs = 0;  // at this rate a real chip's would outlast its receive FIFO
    simOptions.linkPath = QDir(linkFolder.path()).filePath("ttySim6800").toStdString();
    testsupport::SimulatedInstrument unit(simOptions);
    if (!unit.Start()) {
        std::fprintf(stderr, "simulator: %s\n", unit.Error().c_str());
        return 1;
    }
    qputenv("ZANFER_UPDATE_PORTS", QByteArray::fromStdString(simOptions.linkPath));
    // The simulated unit's update is kept out of the user's history.
    qputenv("ZANFER_UPDATE_HISTORY", QDir(linkFolder.path()).filePath("history.jsonl").toUtf8());

    UpdateOptions options;
    CZanferUpdateDlg dialog(options, MakeCatalogPortSource());
    auto* list = dialog.findChild<QComboBox*>("portList");
    list->setCurrentIndex(list->findText("ttySim6800"));
    dialog.show();
    if (!QTest::qWaitForWindowExposed(&dialog)) {
        return 1;
    }
    bool ok = Save(dialog, folder + "/main-dialog-idle.png");

    guitest::BoxAnswerer boxes;  // answers the run's messages once the picture is taken
    dialog.findChild<QPushButton*>("updateButton")->click();
    ok = WaitForProgress(dialog.findChild<QProgressBar*>("progressBar"), kShownPercent) &&
         Save(dialog, folder + "/main-dialog-updating.png") && ok;
    QDeadlineTimer deadline(kRunTimeoutMs);
    while (!boxes.Texts().contains("The update was successful.") && !deadline.hasExpired()) {
        QTest::qWait(50);
    }

    CAboutDlg about(options, &dialog);
    about.show();
    ok = QTest::qWaitForWindowExposed(&about) && Save(about, folder + "/about-dialog.png") && ok;
    return ok ? 0 : 1;
}
