// FillPortList over a scripted catalog, and the device-change handling that refreshes
// the list 1500 ms after the last change while no run is in progress.

#include <QComboBox>
#include <QPushButton>
#include <QtTest>

#include "app/gui/ZanferUpdateDlg.h"
#include "tests/gui/GuiTestSupport.h"

using guitest::Gate;
using guitest::ScriptedPortSource;
using guitest::ScriptedRun;

namespace {

// Includes the "<Auto>" entry at index 0, so expected lists must name it too. Comparing whole
// lists also catches a wrong order or a duplicate.
QStringList Entries(const QComboBox* list) {
    QStringList entries;
    for (int i = 0; i < list->count(); ++i) {
        entries << list->itemText(i);
    }
    return entries;
}

// The test tables hold Qt strings while the scripted source takes standard ones. An empty list
// gives an empty vector, which stands for a machine without ports.
std::vector<std::string> ToNames(const QStringList& names) {
    std::vector<std::string> result;
    for (const QString& name : names) {
        result.push_back(name.toStdString());
    }
    return result;
}

// Long enough for the 1500 ms refresh to have happened if it was scheduled.
constexpr int kPastRefreshMs = CZanferUpdateDlg::kDeviceSettleMs + 700;

}  // namespace

// Each test hands a scripted source to its own dialog and keeps a raw pointer to it, through which
// the set of ports is changed behind the dialog's back.
class PortListTest : public QObject {
    Q_OBJECT

private slots:
    // "before" and "after" leave out "<Auto>", which the test puts in front itself; "chosen" is
    // picked between the two fills, and "selected" is what must be current after the second.
    void fillPortList_data() {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<bool>("selectNewPort");
        QTest::addColumn<QString>("selected");

        QTest::newRow("no ports") << QStringList{} << "<Auto>" << QStringList{} << true << "<Auto>";
        QTest::newRow("new port selected") << QStringList{"ttyS0"} << "<Auto>"
                                           << QStringList{"ttyS0", "ttyUSB0"} << true << "ttyUSB0";
        QTest::newRow("new port replaces a choice")
            << QStringList{"ttyS0"} << "ttyS0" << QStringList{"ttyS0", "ttyUSB0"} << true
            << "ttyUSB0";
        // Both USB ports are absent from "before", so both count as new, and the later one in the
        // list wins.
        QTest::newRow("highest of two new ones")
            << QStringList{"ttyS0"} << "<Auto>" << QStringList{"ttyS0", "ttyUSB0", "ttyUSB1"}
            << true << "ttyUSB1";
        QTest::newRow("new port not chosen when not asked")
            << QStringList{"ttyS0"} << "ttyS0" << QStringList{"ttyS0", "ttyUSB0"} << false
            << "ttyS0";
        QTest::newRow("vanished choice falls back to <Auto>")
            << QStringList{"ttyS0", "ttyUSB0"} << "ttyUSB0" << QStringList{"ttyS0"} << true
            << "<Auto>";
        // The choice is the port itself, not its position in the list.
        QTest::newRow("other port leaves, choice kept")
            << QStringList{"ttyS0", "ttyUSB0"} << "ttyUSB0" << QStringList{"ttyUSB0"} << true
            << "ttyUSB0";
        // ttyUSB0 moves from index 2 to 1 and ttyUSB1 takes index 2, so keeping the index would
        // switch ports. The flag is false because a new port would otherwise take the selection.
        QTest::newRow("port at the chosen position replaced")
            << QStringList{"ttyS0", "ttyUSB0"} << "ttyUSB0" << QStringList{"ttyUSB0", "ttyUSB1"}
            << false << "ttyUSB0";
        // ttyUSB0 moves up to index 1 but was known before, so asking for a new port selects
        // nothing.
        QTest::newRow("<Auto> stays when nothing new")
            << QStringList{"ttyS0", "ttyUSB0"} << "<Auto>" << QStringList{"ttyUSB0"} << true
            << "<Auto>";
    }

    // Calls FillPortList directly, without a change notice, so the result can be checked at once
    // with no quiet time to wait for.
    void fillPortList() {
        QFETCH(QStringList, before);
        QFETCH(QString, chosen);
        QFETCH(QStringList, after);
        QFETCH(bool, selectNewPort);
        QFETCH(QString, selected);

        UpdateOptions options;
        auto source = std::make_unique<ScriptedPortSource>(ToNames(before));
        // Taken before the move empties the unique_ptr; it may be used only while the dialog,
        // which then owns the source, is alive.
        ScriptedPortSource* ports = source.get();
        CZanferUpdateDlg dlg(options, std::move(source),
                             guitest::ScriptedLaunchers(std::make_shared<ScriptedRun>()));
        auto* list = dlg.findChild<QComboBox*>("portList");
        QCOMPARE(Entries(list), QStringList{"<Auto>"} + before);
        // Ports found by the first fill do not count as new, even if there are several.
        QCOMPARE(list->currentText(), QStringLiteral("<Auto>"));
        list->setCurrentText(chosen);

        ports->SetPorts(ToNames(after));
        dlg.FillPortList(selectNewPort);
        QCOMPARE(Entries(list), QStringList{"<Auto>"} + after);
        QCOMPARE(list->currentText(), selected);
        // Checked after the refill: with ttyS0 and ttyUSB0 the data must be 0, 1, 2, so a number
        // left over from the earlier list would fail.
        for (int i = 0; i < list->count(); ++i) {
            QCOMPARE(list->itemData(i).toInt(), i);  // the catalog numbers ports 1 upward
        }
    }

    void deviceChangeRefreshesAfterQuietTime() {
        UpdateOptions options;
        auto source = std::make_unique<ScriptedPortSource>(std::vector<std::string>{"ttyS0"});
        ScriptedPortSource* ports = source.get();
        CZanferUpdateDlg dlg(options, std::move(source),
                             guitest::ScriptedLaunchers(std::make_shared<ScriptedRun>()));
        auto* list = dlg.findChild<QComboBox*>("portList");
        ports->SetPorts({"ttyS0", "ttyACM0"});
        ports->NotifyChange();
        QCOMPARE(list->count(), 2);  // not at once: after the quiet time
        // The waiting macro runs the event loop, without which the refresh timer could not fire.
        // The new port must also become the current one.
        QTRY_COMPARE_WITH_TIMEOUT(list->currentText(), QStringLiteral("ttyACM0"), 4000);
    }

    // A change during a run neither refreshes the list nor leaves a refresh for later.
    void deviceChangeDuringRunIgnored() {
        UpdateOptions options;
        auto run = std::make_shared<ScriptedRun>();
        Gate end;
        // Holds the run in progress until the test opens the gate. The gate is captured by
        // reference, so it is declared before the dialog and outlives it.
        run->body = [&](RunState& state, UpdateUi&, int) {
            end.Wait();
            state.outcome = Outcome::ReportedAs(OutcomeKind::NoInstrument);
        };
        auto source = std::make_unique<ScriptedPortSource>(std::vector<std::string>{"ttyS0"});
        ScriptedPortSource* ports = source.get();
        CZanferUpdateDlg dlg(options, std::move(source), guitest::ScriptedLaunchers(run));
        auto* list = dlg.findChild<QComboBox*>("portList");
        auto* update = dlg.findChild<QPushButton*>("updateButton");
        list->setCurrentIndex(1);

        QTest::mouseClick(update, Qt::LeftButton);
        // One port leaves and another arrives, so a refresh would show both in the entries and in
        // the choice.
        ports->SetPorts({"ttyUSB0"});
        ports->NotifyChange();
        QTest::qWait(kPastRefreshMs);
        QCOMPARE(Entries(list), (QStringList{"<Auto>", "ttyS0"}));

        end.Open();
        // The button's text returning to "Update" is the sign that the run has ended.
        QTRY_COMPARE(update->text(), QStringLiteral("Update"));
        // Waits a second time, now idle, to catch a refresh that was merely postponed until the
        // run's end.
        QTest::qWait(kPastRefreshMs);
        QCOMPARE(Entries(list), (QStringList{"<Auto>", "ttyS0"}));
        QCOMPARE(list->currentText(), QStringLiteral("ttyS0"));
    }

    // A refresh that was pending when the run started does not change the choice under
    // the run (and its retry).
    void pendingRefreshDroppedWhenRunStarts() {
        UpdateOptions options;
        auto run = std::make_shared<ScriptedRun>();
        Gate end;
        run->body = [&](RunState& state, UpdateUi&, int) {
            end.Wait();
            state.outcome = Outcome::ReportedAs(OutcomeKind::NoInstrument);
        };
        auto source = std::make_unique<ScriptedPortSource>(std::vector<std::string>{"ttyS0"});
        ScriptedPortSource* ports = source.get();
        CZanferUpdateDlg dlg(options, std::move(source), guitest::ScriptedLaunchers(run));
        auto* list = dlg.findChild<QComboBox*>("portList");
        auto* update = dlg.findChild<QPushButton*>("updateButton");
        list->setCurrentIndex(1);

        ports->SetPorts({"ttyS0", "ttyUSB0"});
        // Must come before the click, so that the quiet time is already running when the run
        // starts.
        ports->NotifyChange();
        QTest::mouseClick(update, Qt::LeftButton);
        QTest::qWait(kPastRefreshMs);
        // A refresh would have moved the choice to ttyUSB0, as in the row "new port replaces a
        // choice".
        QCOMPARE(list->currentText(), QStringLiteral("ttyS0"));
        end.Open();
        QTRY_COMPARE(update->text(), QStringLiteral("Update"));
    }
};

// Supplies main(), which runs the private slots as tests and feeds fillPortList the rows of
// fillPortList_data. The moc include after it is needed because the Q_OBJECT class is defined in a
// source file.
QTEST_MAIN(PortListTest)
#include "tst_PortList.moc"
