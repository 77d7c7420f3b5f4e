// The main dialog with real widgets: its texts and layout, the idle and running states
// of every control, the cancel confirmation, and every way a run can end.

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>
#include <system_error>

#include "app/gui/ZanferUpdateDlg.h"
#include "tests/gui/GuiTestSupport.h"
#include "update/UpdateSequence.h"

using guitest::BoxAnswerer;
using guitest::Gate;
using guitest::ScriptedPortSource;
using guitest::ScriptedRun;

namespace {

// Expected after Yes to the retry question and before the next run.
const QString kRetryYesPowerCycle = QStringLiteral(
    "Turn off the unit, wait a few seconds, then turn it back on. The display might remain "
    "blank, and this is okay. Once you have done this, press OK to continue.");
// Expected after No to the retry question, as the last box of that update.
const QString kRetryNoContact = QStringLiteral(
    "If you continue to experience problems, please contact your distributor or Zanfer "
    "Instruments for assistance.");

// A scripted run's outcome for a code, as the programmer or the sequence gives it: the
// dialog decides by the kind and shows the code.
Outcome OutcomeOfCode(uint code) {
    switch (code) {
        case kOutcomeOk:
            return Outcome::Success();
        case OUTCOME_ALREADY_REPORTED:
            return Outcome::ReportedAs(OutcomeKind::NoInstrument);
        case kIspPortNotOpened:
            return Outcome::PortFailed({platform::SerialFault::Held,
                                        std::make_error_code(std::errc::device_or_resource_busy)});
        case kIspNoSync:
            return Outcome::NoSync();
        case kIspCancelledOrBadEcho:
            return Outcome::EchoMismatch();
        // The refusal's own number is added to the base code of its step, so the 3 here and the 3
        // passed to Refused have to agree.
        case kIspCopyPrepareRefused + 3:
            return Outcome::Refused(IspStep::CopyPrepare, 3);
        default:
            // A code no run gives today, for how the dialog writes it; of the programmer's
            // kind, since only its codes are quoted.
            return Outcome{.kind = OutcomeKind::NoAnswer, .code = code};
    }
}

// The code is passed as text, so each row spells out the decimal digits the user should read and
// the test does no formatting of its own.
QString RetryPrompt(const QString& code) {
    return QStringLiteral(
               "The update process failed, but simply retrying will typically resolve the "
               "problem. Would you like to retry? (EC %1)")
        .arg(code);
}

constexpr int kRunEndsMs = 5000;  // generous bound for a scripted run to finish

}  // namespace

// Each test calls Open, gives run->body the script the worker is to follow, clicks Update and
// waits for the idle state. What the script writes to RunState or sends through UpdateUi comes
// back as widget states and box texts, which BoxAnswerer collects while answering the boxes.
class MainDialogTest : public QObject {
    Q_OBJECT

private:
    // Members are destroyed in reverse order, so the dialog goes before the options and the run it
    // was built with. The widget pointers are found inside the dialog, which owns them, and are
    // valid as long as `dlg` is.
    struct Dialog {
        UpdateOptions options;
        std::shared_ptr<ScriptedRun> run = std::make_shared<ScriptedRun>();
        std::unique_ptr<CZanferUpdateDlg> dlg;
        QComboBox* portList = nullptr;
        QLabel* status = nullptr;
        QProgressBar* progress = nullptr;
        QPushButton* update = nullptr;
        QPushButton* close = nullptr;
    };

    // A shown dialog over two ports; `choice` is the list entry to select.
    std::unique_ptr<Dialog> Open(int choice = 2) {
        // The struct is made on the heap because the dialog is given a reference to its options;
        // returning the unique_ptr leaves that object where it is.
        auto d = std::make_unique<Dialog>();
        d->dlg = std::make_unique<CZanferUpdateDlg>(
            d->options,
            std::make_unique<ScriptedPortSource>(std::vector<std::string>{"ttyUSB0", "ttyUSB1"}),
            guitest::ScriptedLaunchers(d->run));
        d->portList = d->dlg->findChild<QComboBox*>("portList");
        d->status = d->dlg->findChild<QLabel*>("statusLine");
        d->progress = d->dlg->findChild<QProgressBar*>("progressBar");
        d->update = d->dlg->findChild<QPushButton*>("updateButton");
        d->close = d->dlg->findChild<QPushButton*>("closeButton");
        // Entry 0 is <Auto>, 1 is ttyUSB0 and 2 is ttyUSB1.
        d->portList->setCurrentIndex(choice);
        d->dlg->show();
        // A failing QVERIFY does a plain return, which would not compile in a function that
        // returns a pointer. Inside the lambda it does; the failure is recorded, and Open still
        // hands back the dialog.
        [&] { QVERIFY(QTest::qWaitForWindowExposed(d->dlg.get())); }();
        return d;
    }

    // A failed check leaves just this helper: the test is marked as failed but its remaining lines
    // still run. The same holds for VerifyRunning and WaitIdle.
    static void VerifyIdle(const Dialog& d) {
        QVERIFY(d.portList->isEnabled());
        QCOMPARE(d.update->text(), QStringLiteral("Update"));
        QVERIFY(d.update->isEnabled());
        QVERIFY(d.close->isEnabled());
        QCOMPARE(d.status->text(), QString());
        QVERIFY(!d.progress->isVisible());
        QCOMPARE(d.dlg->cursor().shape(), Qt::ArrowCursor);
    }

    // Holds from the click on Update until a cancel is confirmed. Update stays enabled because it
    // is now the cancel button; after a confirmed cancel it reads "Cancelling..." and is disabled,
    // so this check no longer fits.
    static void VerifyRunning(const Dialog& d) {
        QVERIFY(!d.portList->isEnabled());
        QCOMPARE(d.update->text(), QStringLiteral("Cancel..."));
        QVERIFY(d.update->isEnabled());
        QVERIFY(!d.close->isEnabled());
        QVERIFY(d.progress->isVisible());
        QCOMPARE(d.progress->minimum(), 0);
        QCOMPARE(d.progress->maximum(), 100);
        QCOMPARE(d.dlg->cursor().shape(), Qt::WaitCursor);
    }

    // The button's text is the sign that a run has ended. The click has already changed it to
    // "Cancel..." when it returns, so the idle state before the run is not mistaken for its end.
    // QTRY keeps the event loop turning, without which neither the dialog's poll nor its boxes
    // would get their turn.
    static void WaitIdle(const Dialog& d) {
        QTRY_COMPARE_WITH_TIMEOUT(d.update->text(), QStringLiteral("Update"), kRunEndsMs);
    }

private slots:
    void captionTextsAndLayout() {
        auto d = Open();
        QCOMPARE(d->dlg->windowTitle(),
                 QStringLiteral("Zanfer v3.17.17 (B614) Firmware Updater for 6800 Laser "
                                "Diode Drivers"));
        QVERIFY(!d->dlg->windowIcon().isNull());

        // Template 102 is 401 by 270 dialog units of its 8-point font, whose base units
        // are 6 by 13 pixels: the dialog keeps the proportions that gives.
        const double templateRatio = (401 * 6 / 4.0) / (270 * 13 / 8.0);
        // The template works out to 601.5 by 438.75 pixels, a ratio of about 1.371, so roughly
        // 1.331 to 1.411 passes.
        const double ratio = double(d->dlg->width()) / d->dlg->height();
        QVERIFY2(qAbs(ratio - templateRatio) < 0.04, qPrintable(QString::number(ratio)));

        // The order matters, since the layout checks below use the positions: 0 to 6 are the
        // column of texts, 3 to 5 the numbered steps within it, and 7 the label of the port list.
        const QStringList expected = {
            // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): each text is cut over lines
            "This software tool allows you to update your instrument's firmware to the latest "
            "version quickly and easily.",
            "The USB port is used. You will need a USB cable and an available USB port on "
            "your PC to do the update.",
            "Follow these steps:",
            "1. Connect the USB port of the instrument to an available port on the PC",
            "2. Make sure the unit is on and can communicate with the PC",
            "3. Click the Update button below.",
            "A progress indicator will show the percentage complete. If a programming cycle "
            "fails, check your cables and connection to the instrument, and retry the "
            "process. If you continue to receive failure messages, note the error code and "
            "contact the factory.",
            "COM Port:"};
        QList<QLabel*> labels;
        for (const QString& text : expected) {
            QLabel* found = nullptr;
            for (QLabel* label : d->dlg->findChildren<QLabel*>()) {
                if (label->text() == text) {
                    found = label;
                }
            }
            // A missing text ends the test here, so past the loop `labels` has an entry for each
            // expected text and the fixed indexes are valid.
            QVERIFY2(found, qPrintable(text));
            // Every text fits its place: nothing is cut off at this font.
            const int needed = found->wordWrap() ? found->heightForWidth(found->width())
                                                 : found->sizeHint().height();
            // A wrapping label is measured by the height its text takes at the label's present
            // width; its size hint could assume another width. One pixel too many is tolerated.
            QVERIFY2(needed <= found->height() + 1, qPrintable(text));
            QVERIFY2(d->dlg->rect().contains(found->geometry()), qPrintable(text));
            labels << found;
        }
        // A column from the top down, right of the picture; the steps indented.
        for (int i = 1; i < 7; ++i) {
            // QRect::bottom() is y + height - 1, the last row inside. A label at y 10 with height
            // 20 has bottom 29, so the next may start at 29 or below; the checks that use > ask
            // for 30.
            QVERIFY(labels[i]->y() >= labels[i - 1]->geometry().bottom());
        }
        QVERIFY(labels[0]->x() >= 132);
        for (int i = 3; i <= 5; ++i) {
            QVERIFY(labels[i]->x() > labels[2]->x());
        }
        // Below the texts: label and list, status line, progress bar, Update, Close.
        QLabel* portLabel = labels[7];
        QVERIFY(portLabel->y() > labels[6]->geometry().bottom());
        QVERIFY(portLabel->geometry().right() <= d->portList->x());
        QVERIFY(d->status->y() > d->portList->geometry().bottom());
        QCOMPARE(d->status->width(), labels[0]->width());
        // alignment() also carries the vertical flags, so the horizontal one is masked out before
        // comparing.
        QCOMPARE(d->status->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
        QCOMPARE(d->progress->width(), d->status->width());
        QVERIFY(d->progress->y() > d->status->geometry().bottom());
        QVERIFY(d->update->y() > d->progress->geometry().bottom());
        QVERIFY(d->close->y() > d->update->geometry().bottom());
        QVERIFY(d->update->height() > d->close->height());
        QVERIFY(d->dlg->rect().contains(d->close->geometry()));
        // No run has been started yet, so this also checks the state in which the dialog first
        // opens.
        VerifyIdle(*d);
    }

    // The picture is drawn at the top-left corner with its pure white left out.
    void pictureDrawnWithWhiteTransparent() {
        auto d = Open();
        // grab() renders the dialog into a pixmap, and the conversion to an image allows single
        // pixels to be read. The coordinates below are image pixels, the same as dialog
        // coordinates when the device pixel ratio is 1.
        const QImage shot = d->dlg->grab().toImage();
        const QColor background = d->dlg->palette().color(QPalette::Window);
        // The picture's corner is white: the dialog shows through there.
        QCOMPARE(shot.pixelColor(1, 1), background);
        // Its panel below the brand name is drawn.
        int drawn = 0;
        // Samples 100 rows of one column, y 60 to 159. At least 51 of them must differ from the
        // background, so parts of the panel that match it do not fail the test.
        for (int y = 60; y < 160; ++y) {
            if (shot.pixelColor(60, y) != background) {
                ++drawn;
            }
        }
        QVERIFY2(drawn > 50, qPrintable(QString::number(drawn)));
    }

    void portListAndSelectionReachTheRun() {
        auto d = Open(2);
        QCOMPARE(d->portList->count(), 3);
        QCOMPARE(d->portList->itemText(0), QStringLiteral("<Auto>"));
        // The item data is the selection number passed to the run: 0 for <Auto>, otherwise the
        // port's position counted from 1.
        QCOMPARE(d->portList->itemData(0).toInt(), 0);
        QCOMPARE(d->portList->itemText(2), QStringLiteral("ttyUSB1"));
        QCOMPARE(d->portList->itemData(2).toInt(), 2);
        BoxAnswerer boxes;
        QTest::mouseClick(d->update, Qt::LeftButton);
        WaitIdle(*d);
        // One entry is recorded per run, so this also shows that a single run took place. The
        // listing is counted from 0, so selection 2 is its element 1, /dev/ttyUSB1.
        QCOMPARE(d->run->selections, std::vector<int>{2});
        QCOMPARE(d->run->listings.at(0).size(), size_t(2));
        QCOMPARE(d->run->listings.at(0).at(1).devicePath, std::string("/dev/ttyUSB1"));
        // No body was set, and the scripted run then ends in success. The box may come after the
        // button has returned to "Update", hence the retrying comparison.
        QTRY_COMPARE(boxes.Texts(), QStringList{"The update was successful."});
    }

    void runningStateFollowsTheRun() {
        auto d = Open();
        // The gates hold the worker at two points, so the test can examine each stage for as long
        // as it needs instead of racing the run.
        Gate connected, programming;
        d->run->body = [&](RunState& state, UpdateUi&, int) {
            state.SetStatusText("Connecting to ttyUSB1");
            connected.Wait();
            state.SetStatusText("Connected to ttyUSB1, updating firmware");
            state.progressPercent = 37;
            programming.Wait();
            // An outcome marked as already reported ends the run without a result box. Tests that
            // look at something else use it to keep the list of boxes free of a closing message.
            state.outcome = Outcome::ReportedAs(OutcomeKind::NoInstrument);
        };
        BoxAnswerer boxes;
        QTest::mouseClick(d->update, Qt::LeftButton);
        // Checked with no wait: the running state has to be set by the click itself, not by the
        // first poll.
        VerifyRunning(*d);
        QCOMPARE(d->progress->value(), 0);
        QTRY_COMPARE(d->status->text(), QStringLiteral("Connecting to ttyUSB1"));

        // Close, Esc and the close box do nothing while the run lasts.
        QTest::keyClick(d->dlg.get(), Qt::Key_Escape);
        d->dlg->close();
        QVERIFY(d->dlg->isVisible());

        connected.Open();
        // What the worker writes reaches the widgets at a later poll, so the text has to be waited
        // for. The bar is then read without a wait, which requires both to be updated in the same
        // step. With a percentage above 0 the status gains the ": 37% complete" ending that
        // "Connecting to ttyUSB1" did not have.
        QTRY_COMPARE(d->status->text(),
                     QStringLiteral("Connected to ttyUSB1, updating firmware: 37% complete"));
        QCOMPARE(d->progress->value(), 37);
        VerifyRunning(*d);

        programming.Open();
        WaitIdle(*d);
        VerifyIdle(*d);
        QCOMPARE(boxes.Texts(), QStringList());
    }

    // The success message stays in the status line at 100 %; with the percentage it is
    // longer than the column and wraps to a second line that stays between the port list
    // and the progress bar: every word of it is drawn, none clipped at either end.
    void longStatusLineIsShownWhole() {
        auto d = Open();
        Gate shown;
        const QString message = QStringLiteral(
            "SN68001234 on ttyUSB1 successfully upgraded from 3.16.2 to current version.");
        d->run->body = [&](RunState& state, UpdateUi&, int) {
            state.SetStatusText(message.toStdString());
            state.progressPercent = 100;
            shown.Wait();
            state.outcome = Outcome::ReportedAs(OutcomeKind::NoInstrument);
        };
        // A failed check below must not leave the run waiting for ever.
        struct OpenAtEnd {
            Gate& gate;
            // Locals are destroyed in reverse order, so the gate is opened while both it and the
            // dialog still exist, whichever check made the test return. When all checks pass,
            // Open() is called here a second time.
            ~OpenAtEnd() { gate.Open(); }
        } openAtEnd{shown};
        BoxAnswerer boxes;
        QTest::mouseClick(d->update, Qt::LeftButton);
        // The dialog drops the final full stop before it adds the percentage, so the expected line
        // ends in "current version: 100% complete".
        const QString line = message.chopped(1) + QStringLiteral(": 100% complete");
        QTRY_COMPARE(d->status->text(), line);
        const QFontMetrics metrics(d->status->font());
        const QRect room = d->status->contentsRect();
        // Lays the line out in the label's own font and space with centring and word wrap, and
        // gives the rectangle the wrapped text fills. If that lies within the contents rectangle,
        // nothing is clipped.
        const QRect drawn = metrics.boundingRect(room, Qt::AlignCenter | Qt::TextWordWrap, line);
        // Guards the premise of the test: in a font narrow enough for one line, the checks on
        // wrapping would pass without proving anything.
        QVERIFY2(metrics.horizontalAdvance(line) > room.width(), "the line fits on one line");
        QVERIFY2(room.contains(drawn), qPrintable(QStringLiteral("%1,%2 %3x%4 in %5x%6")
                                                      .arg(drawn.x())
                                                      .arg(drawn.y())
                                                      .arg(drawn.width())
                                                      .arg(drawn.height())
                                                      .arg(room.width())
                                                      .arg(room.height())));
        QVERIFY(d->status->geometry().top() >= d->portList->geometry().bottom());
        QVERIFY(d->status->geometry().bottom() < d->progress->geometry().top());
        shown.Open();
        WaitIdle(*d);
    }

    void cancelConfirmation() {
        auto d = Open();
        d->run->body = [](RunState& state, UpdateUi&, int) {
            // The script ends solely on the cancel flag, so the run outlasts the No answer and
            // stops soon after Yes, at its next look within about 5 ms.
            while (!state.cancelRequested) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            state.outcome = Outcome::ReportedAs(OutcomeKind::NoInstrument);
        };
        BoxAnswerer boxes;
        QTest::mouseClick(d->update, Qt::LeftButton);

        // The answer has to be queued before the click, because the question opens and is answered
        // while mouseClick is still running; the texts are compared right after it without a wait.
        boxes.Queue(QMessageBox::No);
        QTest::mouseClick(d->update, Qt::LeftButton);
        QCOMPARE(boxes.Texts(), QStringList{"Are you sure you want to cancel?"});
        QVERIFY(!d->run->state->cancelRequested);
        VerifyRunning(*d);

        boxes.Queue(QMessageBox::Yes);
        QTest::mouseClick(d->update, Qt::LeftButton);
        QCOMPARE(boxes.Texts().size(), 2);
        QVERIFY(d->run->state->cancelRequested);
        WaitIdle(*d);
        VerifyIdle(*d);
        // The count is taken again after the run has ended, to show that a cancelled run adds no
        // result box to the two questions.
        QCOMPARE(boxes.Texts().size(), 2);
    }

    void cancellingStateIsShownUntilTheRunEnds() {
        auto d = Open();
        Gate end;
        d->run->body = [&](RunState& state, UpdateUi&, int) {
            // Unlike the script in cancelConfirmation, this one ignores the cancel flag and waits
            // for the gate, so the time between the confirmed cancel and the end of the run can be
            // examined.
            end.Wait();
            state.outcome = Outcome::ReportedAs(OutcomeKind::NoInstrument);
        };
        BoxAnswerer boxes;
        QTest::mouseClick(d->update, Qt::LeftButton);
        boxes.Queue(QMessageBox::Yes);
        QTest::mouseClick(d->update, Qt::LeftButton);
        QCOMPARE(d->update->text(), QStringLiteral("Cancelling..."));
        QVERIFY(!d->update->isEnabled());
        QVERIFY(d->run->state->cancelRequested);
        QVERIFY(!d->close->isEnabled());
        end.Open();
        WaitIdle(*d);
        VerifyIdle(*d);
    }

    // `outcomes` has one code for each expected run, so every accepted retry needs one more.
    // `messages` lists all boxes in order, including the one that follows the answer to a retry
    // question.
    void resultMessages_data() {
        QTest::addColumn<QList<uint>>("outcomes");  // one per run
        QTest::addColumn<QList<int>>("answers");    // queued box answers
        QTest::addColumn<QStringList>("messages");

        const int yes = QMessageBox::Yes;
        const int no = QMessageBox::No;
        QTest::newRow("success") << QList<uint>{0} << QList<int>{}
                                 << QStringList{"The update was successful."};
        QTest::newRow("already reported")
            << QList<uint>{OUTCOME_ALREADY_REPORTED} << QList<int>{} << QStringList{};
        QTest::newRow("retry declined") << QList<uint>{4102} << QList<int>{no}
                                        << QStringList{RetryPrompt("4102"), kRetryNoContact};
        // 0x80000005 is 2147483653 as an unsigned number; treated as a signed 32-bit int it would
        // be shown as -2147483643.
        QTest::newRow("code above 2^31 is unsigned")
            << QList<uint>{0x80000005u} << QList<int>{no}
            << QStringList{RetryPrompt("2147483653"), kRetryNoContact};
        // Just the retry question has a queued answer; the two boxes after it are closed without
        // one.
        QTest::newRow("retry accepted, then success")
            << QList<uint>{4097, 0} << QList<int>{yes}
            << QStringList{RetryPrompt("4097"), kRetryYesPowerCycle, "The update was successful."};
        // The power cycle box takes an answer from the queue as well, so an Ok is queued after
        // each Yes; without it the next Yes would go to the wrong box. The code 0x1503 is shown as
        // 5379.
        QTest::newRow("retry twice, then give up")
            << QList<uint>{256, 0x1503, 0x1503}
            << QList<int>{yes, QMessageBox::Ok, yes, QMessageBox::Ok, no}
            << QStringList{RetryPrompt("256"),  kRetryYesPowerCycle, RetryPrompt("5379"),
                           kRetryYesPowerCycle, RetryPrompt("5379"), kRetryNoContact};
    }

    void resultMessages() {
        QFETCH(QList<uint>, outcomes);
        QFETCH(QList<int>, answers);
        QFETCH(QStringList, messages);
        auto d = Open(1);
        // runIndex counts from 0 and picks the code for that run. The list is captured by value,
        // so the worker has its own copy.
        d->run->body = [outcomes](RunState& state, UpdateUi&, int runIndex) {
            state.autoMode = false;
            state.outcome = OutcomeOfCode(outcomes.at(runIndex));
        };
        BoxAnswerer boxes;
        for (int answer : answers) {
            boxes.Queue(QMessageBox::StandardButton(answer));
        }
        QTest::mouseClick(d->update, Qt::LeftButton);
        // The number of started runs is awaited first, so that WaitIdle looks for the end of the
        // last run and not of one that a retry follows.
        QTRY_COMPARE_WITH_TIMEOUT(d->run->selections.size(), size_t(outcomes.size()), kRunEndsMs);
        WaitIdle(*d);
        QTRY_COMPARE(boxes.Texts(), messages);
        VerifyIdle(*d);
        // Every retry runs on the same port choice.
        for (int selection : d->run->selections) {
            QCOMPARE(selection, 1);
        }
    }

    // The expected summary is the heading, an empty line and then each result with a line break
    // after it. With no results the heading stands alone.
    void autoModeSummary_data() {
        QTest::addColumn<QStringList>("results");
        QTest::addColumn<uint>("outcome");
        QTest::addColumn<QString>("summary");
        QTest::newRow("no ports") << QStringList{} << 0u
                                  << QStringLiteral("Auto-update results:\n\n");
        // The code 4102 brings up the retry question when a single port was chosen, as
        // resultMessages shows. In auto mode the same code must lead to the summary alone.
        QTest::newRow("two ports, last failed")
            << QStringList{"SN1 on ttyUSB0 successfully upgraded from 3.10 to current version.",
                           "Firmware update for SN2 on ttyUSB1 failed."}
            << 4102u
            << QStringLiteral(
                   "Auto-update results:\n\nSN1 on ttyUSB0 successfully upgraded "
                   "from 3.10 to current version.\nFirmware update for SN2 on "
                   "ttyUSB1 failed.\n");
    }

    void autoModeSummary() {
        QFETCH(QStringList, results);
        QFETCH(uint, outcome);
        QFETCH(QString, summary);
        auto d = Open(0);
        d->run->body = [results, outcome](RunState& state, UpdateUi&, int) {
            state.autoMode = true;
            for (const QString& result : results) {
                state.results.push_back(result.toStdString());
            }
            state.outcome = OutcomeOfCode(outcome);
        };
        BoxAnswerer boxes;
        QTest::mouseClick(d->update, Qt::LeftButton);
        WaitIdle(*d);
        QTRY_COMPARE(boxes.Texts(), QStringList{summary});
        // A single selection of 0 shows that the failed outcome did not start another run.
        QCOMPARE(d->run->selections, std::vector<int>{0});
    }

    // A unit that restarts by itself: the success says so, and so do the auto-mode
    // results, after the port's own and with its name, where "Unable to communicate..."
    // gets the name too.
    void restartNoticeAndPortNames_data() {
        QTest::addColumn<int>("selection");
        QTest::addColumn<QString>("box");
        QTest::newRow("one port") << 2
                                  << QStringLiteral(
                                         "The update was successful.\n\nThe unit "
                                         "restarts by itself in about 9 s.");
        QTest::newRow("auto mode") << 0
                                   << QStringLiteral(
                                          "Auto-update results:\n\nSN1 on ttyUSB1 successfully "
                                          "upgraded from 3.10 to current version.\nttyUSB1: The "
                                          "unit restarts by itself in about 9 s.\nttyUSB0: Unable "
                                          "to communicate with the instrument.\n");
    }

    void restartNoticeAndPortNames() {
        QFETCH(int, selection);
        QFETCH(QString, box);
        auto d = Open(selection);
        d->run->body = [selection](RunState& state, UpdateUi& ui, int) {
            // The row's selection decides the mode: 0 is <Auto>, while 2 is a single port, which
            // adds no results and gets its restart notice in the success box.
            state.autoMode = selection == 0;
            PortReport programmed;
            programmed.port.name = "ttyUSB1";
            programmed.outcome = Outcome::Success();
            programmed.restartInSeconds = 9;
            if (state.autoMode) {
                state.results.push_back(
                    "SN1 on ttyUSB1 successfully upgraded from 3.10 to current version.");
            }
            // In auto mode the port's result is added before the port is reported as finished, so
            // the restart notice for ttyUSB1 can follow that port's own line in the summary.
            ui.PortFinished(programmed);
            state.outcome = Outcome::Success();
            if (state.autoMode) {
                PortReport silent;
                silent.port.name = "ttyUSB0";
                silent.outcome = Outcome::ReportedAs(OutcomeKind::NoInstrument);
                // This text does not name its port, and the box is expected to show it with
                // "ttyUSB0: " in front. The first result already contains "on ttyUSB1" and is
                // expected unchanged.
                state.results.push_back("Unable to communicate with the instrument.");
                ui.PortFinished(silent);
            }
        };
        BoxAnswerer boxes;
        QTest::mouseClick(d->update, Qt::LeftButton);
        WaitIdle(*d);
        QTRY_COMPARE(boxes.Texts(), QStringList{box});
    }

    // The worker's message is shown by the dialog while the worker waits; meanwhile the
    // poll goes on and the Update button still offers to cancel.
    void workerMessageShownWhileThePollRuns() {
        auto d = Open();
        // Written on the worker's thread and read on the dialog's, so it has to be atomic.
        std::atomic<bool> messageReturned{false};
        d->run->body = [&](RunState& state, UpdateUi& ui, int) {
            state.SetStatusText("No instrument found on ttyUSB1.");
            // Must not return until the box is closed; the flag set on the next line is how the
            // test sees that the worker waited.
            ui.ShowMessage("No instrument found on ttyUSB1.");
            messageReturned = true;
            state.outcome = Outcome::ReportedAs(OutcomeKind::NoInstrument);
        };
        // The checks run inside the box's own event loop, while the worker waits.
        bool workerWaited = false;
        bool pollShownUnderBox = false;
        BoxAnswerer boxes;
        // The callback is run while the box is open, and the box stays until it returns true. Its
        // first calls may return false, because the 12 it writes shows up only after a poll. If
        // the poll stood still under a box, the condition could not come true.
        boxes.HoldUntil([&] {
            workerWaited = !messageReturned;
            d->run->state->progressPercent = 12;
            pollShownUnderBox =
                d->status->text() == "No instrument found on ttyUSB1: 12% complete" &&
                d->progress->value() == 12 && d->update->isEnabled();
            return pollShownUnderBox;
        });
        QTest::mouseClick(d->update, Qt::LeftButton);
        WaitIdle(*d);
        QVERIFY(workerWaited);
        QVERIFY(pollShownUnderBox);
        QVERIFY(messageReturned);
        QCOMPARE(boxes.Texts(), QStringList{"No instrument found on ttyUSB1."});
    }

    void workerThatCannotStart() {
        auto d = Open();
        d->run->refuseStart = true;
        BoxAnswerer boxes;
        QTest::mouseClick(d->update, Qt::LeftButton);
        QTRY_COMPARE(boxes.Texts().size(), 1);
        // Just the beginning is compared, so whatever the dialog writes after it is left open.
        QVERIFY(boxes.Texts().at(0).startsWith("The update could not be started"));
        VerifyIdle(*d);
        // A refused start must also clear the busy mark, since no worker is there to do it at the
        // end of a run.
        QVERIFY(!d->run->state->busy);
        // The dialog is idle again: Close works.
        QTest::mouseClick(d->close, Qt::LeftButton);
        QVERIFY(!d->dlg->isVisible());
    }

    void enterDoesNothingEscapeClosesWhenIdle() {
        auto d = Open();
        // With the focus on Update, Enter would normally press the button in a QDialog, so this is
        // the case most likely to start a run by mistake.
        d->update->setFocus();
        QTest::keyClick(d->dlg.get(), Qt::Key_Return);
        QTest::keyClick(d->update, Qt::Key_Enter);
        // Lets pending events run, so that a run or a close triggered with a delay would still be
        // caught by the two checks that follow.
        QTest::qWait(50);
        QVERIFY(d->run->selections.empty());
        QVERIFY(d->dlg->isVisible());
        QTest::keyClick(d->dlg.get(), Qt::Key_Escape);
        QVERIFY(!d->dlg->isVisible());
        QCOMPARE(d->dlg->result(), int(QDialog::Rejected));
    }
};

// Supplies main() with a QApplication, which the widgets need. The .moc file is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(MainDialogTest)
#include "tst_MainDialog.moc"
