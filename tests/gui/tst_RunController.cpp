// The dialog's run flow without any widget or display: the controller over a scripted
// run on a real worker thread, with a view that records what it is asked to draw and
// show and answers the questions as queued.

#include <QtTest>
#include <deque>
#include <functional>

#include "app/gui/RunController.h"
#include "tests/dialog/ScriptedRun.h"

using guitest::Gate;
using guitest::ScriptedRun;

// How QCOMPARE prints a look that differs.
char* toString(const RunLook& look) {
    // The arg() call that takes several strings fills the markers in one pass, so a "%1" inside
    // the status line is printed as it stands. It accepts strings alone, hence QString::number for
    // the percent. QTest::toString returns a heap copy, which QCOMPARE deletes after printing.
    return QTest::toString(
        QStringLiteral("{%1, \"%2\" %3, \"%4\", %5%}")
            .arg(look.running ? QStringLiteral("running") : QStringLiteral("idle"), look.updateText,
                 look.updateEnabled ? QStringLiteral("enabled") : QStringLiteral("disabled"),
                 look.statusLine, QString::number(look.percent)));
}

namespace {

const QString kSuccess = QStringLiteral("The update was successful.");
const QString kCancelQuestion = QStringLiteral("Are you sure you want to cancel?");
const QString kPowerCycle = QStringLiteral(
    "Turn off the unit, wait a few seconds, then turn it back on. The display might remain "
    "blank, and this is okay. Once you have done this, press OK to continue.");
const QString kContact = QStringLiteral(
    "If you continue to experience problems, please contact your distributor or Zanfer "
    "Instruments for assistance.");

QString RetryPrompt(const QString& code) {
    return QStringLiteral(
               "The update process failed, but simply retrying will typically resolve the "
               "problem. Would you like to retry? (EC ") +
           code + QStringLiteral(")");
}

RunLook Running(const QString& updateText, bool updateEnabled = true,
                const QString& statusLine = QString(), int percent = 0) {
    RunLook look;
    look.running = true;
    look.updateText = updateText;
    look.updateEnabled = updateEnabled;
    look.statusLine = statusLine;
    look.percent = percent;
    return look;
}

// A default RunLook stands for the idle dialog. Idle() compares with it, so a new default in
// RunLook changes what the tests accept as the end of a run.
const RunLook kIdle{};
const RunLook kStarted = Running(QStringLiteral("Cancel..."));

constexpr int kRunEndsMs = 5000;  // generous bound for a scripted run to finish

// The dialog as the controller sees it. Boxes return at once; a hook may act while one
// is "open", as a user or a signal would.
class RecordingView final : public RunView {
public:
    // Keeps a look only when it differs from the last one. Drawing the same look again adds
    // nothing, so workerThatCannotStart can compare the whole list with just two entries.
    void Draw(const RunLook& look) override {
        if (looks.empty() || !(looks.back() == look)) {
            looks.push_back(look);
        }
    }
    void ShowMessage(const QString& text) override {
        boxes << text;
        if (whileBoxOpen) {
            whileBoxOpen(text);
        }
    }
    // The hook runs first and the answer is taken afterwards, as a user's reply comes after
    // whatever happened while the box was open. A hook may therefore run the event loop or request
    // a quit before the controller gets its Yes or No.
    bool AskYesNo(const QString& text) override {
        boxes << text;
        if (whileBoxOpen) {
            whileBoxOpen(text);
        }
        // A question beyond the queued answers gets No, so an unexpected retry prompt ends the
        // runs instead of starting another.
        if (answers.empty()) {
            return false;
        }
        const bool yes = answers.front();
        answers.pop_front();
        return yes;
    }
    // Counts the request and nothing more: a box here ends when its hook returns, so the queued
    // answer is still delivered after a close.
    void CloseBoxes() override { ++closes; }
    void Quit() override { ++quits; }

    std::vector<RunLook> looks;  // each change of look
    QStringList boxes;           // every box's text, questions included
    std::deque<bool> answers;    // Yes (true) or No for the questions, in order
    std::function<void(const QString&)> whileBoxOpen;
    int closes = 0;
    int quits = 0;
};

}  // namespace

class RunControllerTest : public QObject {
    Q_OBJECT

private:
    // Members are destroyed in reverse order, so the controller goes before the view, the options
    // and the run it was built from. Moving it above them would leave it alive after they are
    // gone.
    struct Fixture {
        UpdateOptions options;
        RecordingView view;
        std::shared_ptr<ScriptedRun> run = std::make_shared<ScriptedRun>();
        std::unique_ptr<RunController> controller;
        // The second argument is the selection. A port's selection counts from 1, so 2 means
        // ttyUSB1, which is at index 1 of the listing; the auto mode test uses 0.
        PortChoice choice{guitest::PortsNamed({"ttyUSB0", "ttyUSB1"}), 2};

        Fixture() {
            controller =
                std::make_unique<RunController>(view, options, guitest::ScriptedLaunchers(run));
        }
        // The same click starts a run when the controller is idle and asks to cancel when one is
        // under way, so tests call this for both.
        void Update() { controller->UpdateClicked(choice); }
        // Both parts are needed: the controller no longer busy, and the idle look actually drawn.
        // The check for an empty list keeps back() from being called before the first Draw.
        bool Idle() const {
            return !controller->Busy() && !view.looks.empty() && view.looks.back() == kIdle;
        }
        RunState& State() { return *run->state; }
    };

    // The QTRY macros process events while they wait, which lets the controller follow the run on
    // this thread. A plain sleep would hold up the very updates being waited for.
    static void WaitIdle(const Fixture& f) { QTRY_VERIFY_WITH_TIMEOUT(f.Idle(), kRunEndsMs); }

private slots:
    void runToSuccessFollowsTheRunState() {
        Fixture f;
        // The gates hold the worker at two points so that the looks in between can be observed.
        // Without them the run could finish before the controller had drawn one of them.
        Gate connected, programming;
        f.run->body = [&](RunState& state, UpdateUi&, int) {
            state.SetStatusText("Connecting to ttyUSB1");
            connected.Wait();
            state.SetStatusText("Connected to ttyUSB1, updating firmware");
            state.progressPercent = 37;
            programming.Wait();
            state.outcome = Outcome::Success();
        };
        f.Update();
        // The first look is drawn inside the click itself, so it is checked without waiting, and
        // from here on back() has an entry to return.
        QCOMPARE(f.view.looks.front(), kStarted);
        QVERIFY(f.controller->Busy());
        QVERIFY(!f.controller->AcceptsDeviceChange());
        QTRY_COMPARE(f.view.looks.back().statusLine, QStringLiteral("Connecting to ttyUSB1"));
        QCOMPARE(f.view.looks.back().percent, 0);

        connected.Open();
        const RunLook programmingLook =
            Running(QStringLiteral("Cancel..."), true,
                    QStringLiteral("Connected to ttyUSB1, updating firmware: 37% complete"), 37);
        // The body writes the status text and the percent one after the other, so a draw may fall
        // between them. Retrying on the whole look waits until both have arrived.
        QTRY_COMPARE(f.view.looks.back(), programmingLook);

        programming.Open();
        WaitIdle(f);
        QCOMPARE(f.view.boxes, QStringList{kSuccess});
        QCOMPARE(f.run->selections, std::vector<int>{2});
        QCOMPARE(f.run->listings.at(0).at(1).devicePath, std::string("/dev/ttyUSB1"));
        QVERIFY(f.controller->AcceptsDeviceChange());
    }

    // The status text comes from the instrument: a "%1" or a tag in it is shown as it
    // is, and the percent lands after it, not inside it.
    void statusLineTakesTheStatusTextAsItIs_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("percent");
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("bar");
        const QString reply = QStringLiteral("SN %1 <b>x</b> on ttyUSB1");
        QTest::newRow("before any progress") << reply << 0 << reply << 0;
        QTest::newRow("place marker in the reply")
            << reply << 37 << reply + QStringLiteral(": 37% complete") << 37;
        // Filling "%1: %2% complete" in two steps would give "reply 5: 5% complete", since the
        // second step also replaces the marker that came with the reply.
        QTest::newRow("%2 in the reply")
            << QStringLiteral("reply %2") << 5 << QStringLiteral("reply %2: 5% complete") << 5;
        QTest::newRow("percent beyond the bar")
            << QStringLiteral("Connected") << 140 << QStringLiteral("Connected: 140% complete")
            << 100;
    }

    void statusLineTakesTheStatusTextAsItIs() {
        QFETCH(QString, status);
        QFETCH(int, percent);
        QFETCH(QString, line);
        QFETCH(int, bar);
        Fixture f;
        Gate end;
        f.run->body = [&](RunState& state, UpdateUi&, int) {
            state.SetStatusText(status.toStdString());
            state.progressPercent = percent;
            end.Wait();
            state.outcome = Outcome::ReportedAs(OutcomeKind::NoInstrument);
        };
        f.Update();
        QTRY_COMPARE(f.view.looks.back().statusLine, line);
        // Needs no wait of its own, because the text and the bar value belong to the same look.
        QCOMPARE(f.view.looks.back().percent, bar);
        end.Open();
        WaitIdle(f);
    }

    void cancelAskedDeclinedThenConfirmed() {
        Fixture f;
        f.run->body = [](RunState& state, UpdateUi&, int) {
            // The worker stays here until a cancel is requested, so the run is still going at both
            // later clicks, however slow the test thread is.
            guitest::WaitForCancel(state);
            state.outcome = Outcome::Cancelled().AsReported();
        };
        f.Update();
        f.view.answers = {false, true};
        f.Update();
        QVERIFY(!f.State().cancelRequested);
        QCOMPARE(f.view.looks.back(), kStarted);

        f.Update();
        QVERIFY(f.State().cancelRequested);
        QCOMPARE(f.view.looks.back(), Running(QStringLiteral("Cancelling..."), false));
        WaitIdle(f);
        // A cancel the sequence has reported needs no further box.
        QCOMPARE(f.view.boxes, (QStringList{kCancelQuestion, kCancelQuestion}));
        QCOMPARE(f.run->selections.size(), size_t(1));
    }

    // A question that outlives its run is closed, and the result waits until it has gone;
    // Yes to it cancels nothing and leaves the idle look.
    void cancelConfirmedAfterTheRunEnded() {
        Fixture f;
        Gate end;
        f.run->body = [&](RunState& state, UpdateUi&, int) {
            end.Wait();
            state.outcome = Outcome::Success();
        };
        f.Update();
        f.view.answers = {true};
        // The hook lets the run end while the question is still open and processes events until
        // the controller is idle. At that point the question has been closed once and the success
        // box is held back. The hook then returns and the queued Yes reaches the controller.
        f.view.whileBoxOpen = [&](const QString& text) {
            // The success box calls the hook too; without this condition the checks meant for the
            // open question would run again and fail on the longer list of boxes.
            if (text == kCancelQuestion) {
                end.Open();
                QTRY_VERIFY_WITH_TIMEOUT(f.Idle(), kRunEndsMs);
                QCOMPARE(f.view.closes, 1);
                QCOMPARE(f.view.boxes, QStringList{kCancelQuestion});
            }
        };
        f.Update();
        QVERIFY(!f.State().cancelRequested);
        QCOMPARE(f.view.looks.back(), kIdle);
        // No wait is needed: the success box that was held back is shown before the click returns.
        QCOMPARE(f.view.boxes, (QStringList{kCancelQuestion, kSuccess}));
    }

    void resultAndRetry_data() {
        QTest::addColumn<QList<uint>>("codes");  // each run's outcome: 0, reported, or a code
        QTest::addColumn<QList<bool>>("answers");
        QTest::addColumn<QStringList>("boxes");
        QTest::newRow("reported: nothing more")
            << QList<uint>{OUTCOME_ALREADY_REPORTED} << QList<bool>{} << QStringList{};
        QTest::newRow("failure, retry declined") << QList<uint>{4102} << QList<bool>{false}
                                                 << QStringList{RetryPrompt("4102"), kContact};
        QTest::newRow("failure, retried, success")
            << QList<uint>{4097, 0} << QList<bool>{true}
            << QStringList{RetryPrompt("4097"), kPowerCycle, kSuccess};
        // 0x80000005 must print as the unsigned 2147483653; read as a signed 32-bit number it
        // would be -2147483643. 0x1503 prints as 5379.
        QTest::newRow("code above 2^31, retried, then declined")
            << QList<uint>{0x80000005u, 0x1503} << QList<bool>{true, false}
            << QStringList{RetryPrompt("2147483653"), kPowerCycle, RetryPrompt("5379"), kContact};
    }

    void resultAndRetry() {
        QFETCH(QList<uint>, codes);
        QFETCH(QList<bool>, answers);
        QFETCH(QStringList, boxes);
        Fixture f;
        f.run->body = [codes](RunState& state, UpdateUi&, int runIndex) {
            const uint code = codes.at(runIndex);
            if (code == kOutcomeOk) {
                state.outcome = Outcome::Success();
            } else if (code == OUTCOME_ALREADY_REPORTED) {
                state.outcome = Outcome::ReportedAs(OutcomeKind::NoInstrument);
            } else {
                state.outcome = Outcome{.kind = OutcomeKind::NoAnswer, .code = code};
            }
        };
        f.view.answers.assign(answers.begin(), answers.end());
        f.Update();
        // Idle() does not tell which run has ended, so the number of runs is awaited first and the
        // end of the last one after it.
        QTRY_COMPARE_WITH_TIMEOUT(f.run->selections.size(), size_t(codes.size()), kRunEndsMs);
        WaitIdle(f);
        QCOMPARE(f.view.boxes, boxes);
        // Every retry runs on the port chosen for the first run.
        for (int selection : f.run->selections) {
            QCOMPARE(selection, 2);
        }
    }

    void autoModeSummary_data() {
        QTest::addColumn<QStringList>("ports");
        QTest::addColumn<QStringList>("results");
        QTest::addColumn<QString>("summary");
        QTest::newRow("no serial port")
            << QStringList{} << QStringList{}
            << QStringLiteral("Auto-update results:\n\nNo serial port was found.\n");
        QTest::newRow("two ports, last failed")
            << QStringList{"ttyUSB0", "ttyUSB1"}
            << QStringList{"SN1 on ttyUSB0 successfully upgraded from 3.10 to current version.",
                           "Firmware update for SN2 on ttyUSB1 failed."}
            << QStringLiteral(
                   "Auto-update results:\n\nSN1 on ttyUSB0 successfully upgraded from 3.10 to "
                   "current version.\nFirmware update for SN2 on ttyUSB1 failed.\n");
        // Ports were handled: that none of them said anything is no missing port.
        QTest::newRow("ports, nothing said") << QStringList{"ttyUSB0"} << QStringList{}
                                             << QStringLiteral("Auto-update results:\n\n");
    }

    void autoModeSummary() {
        QFETCH(QStringList, ports);
        QFETCH(QStringList, results);
        QFETCH(QString, summary);
        Fixture f;
        std::vector<std::string> names;
        for (const QString& port : ports) {
            names.push_back(port.toStdString());
        }
        f.choice = PortChoice{guitest::PortsNamed(names), 0};
        f.run->body = [results](RunState& state, UpdateUi&, int) {
            state.autoMode = true;
            for (const QString& result : results) {
                state.results.push_back(result.toStdString());
            }
            state.outcome = Outcome::Cancelled();  // 4102, not reported
        };
        f.Update();
        WaitIdle(f);
        // The summary whatever the outcome: no retry prompt.
        QCOMPARE(f.view.boxes, QStringList{summary});
        QCOMPARE(f.run->selections, std::vector<int>{0});
    }

    void workerThatCannotStart() {
        Fixture f;
        f.run->refuseStart = true;
        f.Update();
        // The click draws the started look, learns that the worker has not started and goes back
        // to idle, all before it returns, so nothing is awaited here.
        QCOMPARE(f.view.looks, (std::vector<RunLook>{kStarted, kIdle}));
        QCOMPARE(f.view.boxes.size(), 1);
        QVERIFY(f.view.boxes.at(0).startsWith("The update could not be started"));
        QVERIFY(!f.controller->Busy());
    }

    void quitWhileIdleEndsAtOnce() {
        Fixture f;
        f.controller->RequestQuit();
        f.controller->RequestQuit();
        QCOMPARE(f.view.closes, 1);
        QCOMPARE(f.view.quits, 1);
        QVERIFY(f.run->selections.empty());
    }

    // The run is cancelled like a confirmed cancel; the worker's later messages and the
    // result are not shown, and the dialog quits only when the run has ended.
    void quitDuringARunCancelsItAndWaitsForTheWorker() {
        Fixture f;
        Gate finish;
        std::atomic<bool> lastMessageReturned{false};
        f.run->body = [&](RunState& state, UpdateUi& ui, int) {
            ui.ShowMessage("Instrument on ttyUSB1 found.");
            guitest::WaitForCancel(state);
            // Sent after the quit. It must return without a box, or the worker would stay blocked
            // here and the run could not end.
            ui.ShowMessage("Firmware update for SN1 on ttyUSB1 failed.");
            lastMessageReturned = true;
            finish.Wait();
            state.outcome = Outcome::Cancelled();  // 4102: would offer a retry
        };
        f.Update();
        QTRY_COMPARE(f.view.boxes, QStringList{"Instrument on ttyUSB1 found."});
        f.controller->RequestQuit();
        QVERIFY(f.State().cancelRequested);
        QCOMPARE(f.view.looks.back().updateText, QStringLiteral("Cancelling..."));
        QTRY_VERIFY(lastMessageReturned);
        // Two poll intervals give a premature quit time to happen; without the pause the count of
        // 0 would prove little.
        QTest::qWait(2 * RunController::kPollIntervalMs);
        QCOMPARE(f.view.quits, 0);  // the worker is still at work

        finish.Open();
        QTRY_COMPARE_WITH_TIMEOUT(f.view.quits, 1, kRunEndsMs);
        QCOMPARE(f.view.looks.back(), kIdle);
        QCOMPARE(f.view.boxes, QStringList{"Instrument on ttyUSB1 found."});
        QCOMPARE(f.run->selections.size(), size_t(1));
    }

    // A quit that closes the retry prompt neither shows the contact message nor retries,
    // whatever the closed box answered.
    void quitWhileTheRetryPromptIsOpen() {
        Fixture f;
        f.run->body = [](RunState& state, UpdateUi&, int) { state.outcome = Outcome::NoSync(); };
        // The queued Yes would start a retry if the controller still acted on it, which is what
        // makes the count of one run below meaningful.
        f.view.answers = {true};
        f.view.whileBoxOpen = [&](const QString& text) {
            if (text == RetryPrompt("4097")) {
                f.controller->RequestQuit();
            }
        };
        f.Update();
        QTRY_COMPARE_WITH_TIMEOUT(f.view.quits, 1, kRunEndsMs);
        QTest::qWait(2 * RunController::kPollIntervalMs);
        QCOMPARE(f.view.boxes, QStringList{RetryPrompt("4097")});
        QCOMPARE(f.run->selections.size(), size_t(1));
        QVERIFY(f.Idle());
    }
};

// Creates a QCoreApplication, so timers and queued calls work without a display. The generated
// file is included below because the Q_OBJECT class is defined in this .cpp file and has no header
// for moc to process.
QTEST_GUILESS_MAIN(RunControllerTest)
#include "tst_RunController.moc"
