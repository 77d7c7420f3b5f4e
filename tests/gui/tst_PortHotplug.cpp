// The dialog's port list against USB serial adapters as the kernel and udev present them:
// the real port catalog and its watch in umockdev's test bed (run through
// umockdev-wrapper), an adapter plugged in and pulled out while the dialog is idle.

#include <QComboBox>
#include <QtTest>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/gui/PortSource.h"
#include "app/gui/ZanferUpdateDlg.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/PtyPair.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/UdevTestbed.h"

using guitest::ScriptedRun;

namespace {

// The refresh comes kDeviceSettleMs after the last event; this is past it with room.
constexpr int kPastRefreshMs = CZanferUpdateDlg::kDeviceSettleMs + 1500;
// Well before the refresh: the list must not have changed yet.
constexpr int kBeforeRefreshMs = CZanferUpdateDlg::kDeviceSettleMs - 500;
// A bound that only catches a hang: a named path is looked for every two seconds, and
// the refresh comes after that.
constexpr int kNamedPathSeenMs = 30000;

QStringList Entries(const QComboBox* list) {
    QStringList entries;
    for (int i = 0; i < list->count(); ++i) {
        entries << list->itemText(i);
    }
    return entries;
}

// The kernel announces an adapter from its USB device down to its tty, and a vanished
// one from the tty up.
void Announce(testsupport::UdevTestbed& bed, const char* action) {
    std::vector<const char*> chain = {testsupport::kCp2102UsbDevice, testsupport::kCp2102Interface,
                                      testsupport::kCp2102SerialPort, testsupport::kCp2102Tty};
    if (std::string(action) == "remove") {
        chain.assign(chain.rbegin(), chain.rend());
    }
    for (const char* device : chain) {
        bed.Uevent(device, action);
    }
}

}  // namespace

class PortHotplugTest : public QObject {
    Q_OBJECT

private slots:
    void anAdapterPluggedInIsChosenAndOnePulledOutFallsBackToAuto() {
        testsupport::UdevTestbed bed;
        QVERIFY2(testsupport::UdevTestbed::IsPreloaded(),
                 "needs umockdev's preload library: run it through ctest or umockdev-wrapper");
        unsetenv("ZANFER_UPDATE_PORTS");  // only the bed's ports
        std::string error;
        QVERIFY2(bed.Add(testsupport::kXhciController, error), error.c_str());
        QVERIFY2(bed.Add(testsupport::kFt232r, error), error.c_str());

        UpdateOptions options;
        CZanferUpdateDlg dlg(options, MakeCatalogPortSource(),
                             guitest::ScriptedLaunchers(std::make_shared<ScriptedRun>()));
        auto* list = dlg.findChild<QComboBox*>("portList");
        QCOMPARE(Entries(list), (QStringList{"<Auto>", "ttyUSB0"}));

        QVERIFY2(bed.Add(testsupport::kCp2102, error), error.c_str());
        Announce(bed, "add");
        QTest::qWait(kBeforeRefreshMs);
        QCOMPARE(Entries(list), (QStringList{"<Auto>", "ttyUSB0"}));
        QTRY_COMPARE_WITH_TIMEOUT(list->currentText(), QStringLiteral("ttyUSB1"), kPastRefreshMs);
        QCOMPARE(Entries(list), (QStringList{"<Auto>", "ttyUSB0", "ttyUSB1"}));

        Announce(bed, "remove");
        bed.Remove(testsupport::kCp2102UsbDevice);
        QTRY_COMPARE_WITH_TIMEOUT(list->currentText(), QStringLiteral("<Auto>"), kPastRefreshMs);
        QCOMPARE(Entries(list), (QStringList{"<Auto>", "ttyUSB0"}));
    }

    // A path of ZANFER_UPDATE_PORTS (a simulator's link) is no port until it exists:
    // nothing announces it, and the dialog finds it when it comes, chooses it as a port
    // that has just arrived, and lets it go when it goes.
    void aNamedPathIsListedOnlyWhileItExists() {
        testsupport::UdevTestbed bed;  // no ports of the system's
        QVERIFY2(testsupport::UdevTestbed::IsPreloaded(),
                 "needs umockdev's preload library: run it through ctest or umockdev-wrapper");
        testsupport::ScratchFolder folder;
        QVERIFY(!folder.Path().empty());
        const std::string path = folder.Path() + "/ttySIM1";
        setenv("ZANFER_UPDATE_PORTS", path.c_str(), 1);

        UpdateOptions options;
        CZanferUpdateDlg dlg(options, MakeCatalogPortSource(),
                             guitest::ScriptedLaunchers(std::make_shared<ScriptedRun>()));
        auto* list = dlg.findChild<QComboBox*>("portList");
        QCOMPARE(Entries(list), (QStringList{"<Auto>"}));
        {
            testsupport::PtyPair pty;
            QVERIFY(pty.IsValid());
            std::filesystem::create_symlink(pty.SlavePath(), path);
            QTRY_COMPARE_WITH_TIMEOUT(list->currentText(), QStringLiteral("ttySIM1"),
                                      kNamedPathSeenMs);
            QCOMPARE(Entries(list), (QStringList{"<Auto>", "ttySIM1"}));
            std::filesystem::remove(path);
        }
        QTRY_COMPARE_WITH_TIMEOUT(list->currentText(), QStringLiteral("<Auto>"), kNamedPathSeenMs);
        QCOMPARE(Entries(list), (QStringList{"<Auto>"}));
        unsetenv("ZANFER_UPDATE_PORTS");
    }
};

QTEST_MAIN(PortHotplugTest)
#include "tst_PortHotplug.moc"
