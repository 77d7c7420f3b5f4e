// The ISP serial line I/O against a raw pseudo-terminal whose master side plays the
// boot loader.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>

#include "isp/IspLineIo.h"
#include "tests/isp/IspTestSupport.h"
#include "tests/support/PtyPair.h"

namespace {

using isptest::ContextFixture;
using isptest::DebugCapture;

class LineIo : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.IsValid());
        fx.context.portPath = pty.SlavePath();
        fx.context.baudRate = 38400;
        ASSERT_EQ(IspOpenPort(fx.context), kIspOpenOk);
    }
    void TearDown() override { IspClosePort(fx.context); }

    // Receives with the far side's answer already waiting in the port.
    std::string ReceiveAfter(const std::string& answer, size_t bufferSize, int lines,
                             uint32_t budget) {
        if (!answer.empty()) {
            EXPECT_TRUE(pty.Send(answer));
        }
        std::vector<char> buffer(bufferSize, 'x');
        size_t received = 0;
        IspReceive(fx.context, buffer.data(), bufferSize, received, lines, budget);
        EXPECT_LT(received, bufferSize);
        EXPECT_EQ(buffer[received], '\0');
        return std::string(buffer.data(), received);
    }
    // What the port still holds after a receive.
    std::string Leftover() {
        char buffer[256];
        size_t received = 0;
        IspReceive(fx.context, buffer, sizeof buffer, received, 100, 20);
        return std::string(buffer, received);
    }

    testsupport::PtyPair pty;
    ContextFixture fx;
};

TEST_F(LineIo, ReceiveEndsAtTheWantedLineCountWithoutUsingTheBudget) {
    EXPECT_EQ(ReceiveAfter("Synchronized\r\nOK\r\n", 1023, 2, 5000), "Synchronized\r\nOK\r\n");
    // Ended on the second line feed: most of the budget is left.
    EXPECT_GT(fx.context.readBudget, 4000u);
}

TEST_F(LineIo, ReceiveOnSilentPortEndsOnTheBudget) {
    EXPECT_EQ(ReceiveAfter("", 1023, 1, 10), "");
    EXPECT_TRUE(IspBudgetExpired(fx.context));
}

// A budget counts empty reads of at least a millisecond each, so a receive on a silent
// line waits at least its budget in milliseconds: the windows of the exchanges rest on
// it (a USB-serial bridge may hold an answer back for 16 ms).
TEST_F(LineIo, SilentReceiveLastsAtLeastItsBudgetInMilliseconds) {
    for (uint32_t budget : {10u, 50u, 200u}) {
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ReceiveAfter("", 1023, 1, budget), "");
        auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_GE(waited, std::chrono::milliseconds(budget)) << "budget " << budget;
    }
}

// A write that the device does not take within its bound ends the exchange unanswered:
// the receive after it does not wait out its budget (5 s for a command).
TEST_F(LineIo, AStalledWriteEndsTheExchangeUnanswered) {
    ASSERT_TRUE(pty.FillTowardsMaster());
    char answer[1024];
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(IspCommand(fx.context, "P 1 1\r\n", answer, sizeof answer));
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(fx.context.writeFailed);
    EXPECT_STREQ(answer, "");
    EXPECT_LT(waited, std::chrono::seconds(5));
    // Once the line drains, the next exchange is answered as usual.
    pty.Receive(200);
    IspSend(fx.context, "J\r\n");
    EXPECT_FALSE(fx.context.writeFailed);
    EXPECT_EQ(ReceiveAfter("J\r\n0\r\n", 1023, 2, 1000), "J\r\n0\r\n");
}

TEST_F(LineIo, CarriageReturnsAloneNeverCountAsLines) {
    EXPECT_EQ(ReceiveAfter("Synchronized\rOK\r", 1023, 1, 50), "Synchronized\rOK\r");
    EXPECT_TRUE(IspBudgetExpired(fx.context));
}

TEST_F(LineIo, HighByteEndsTheReceiveAfterItsRead) {
    EXPECT_EQ(ReceiveAfter("AB\xFF", 1023, 5, 1000), "AB\xFF");
    EXPECT_FALSE(IspBudgetExpired(fx.context));
}

TEST_F(LineIo, FullBufferEndsTheReceiveAndLeavesTheRest) {
    EXPECT_EQ(ReceiveAfter("0123456789\r\n", 8, 1, 1000), "0123456");
    EXPECT_EQ(Leftover(), "789\r\n");
}

TEST_F(LineIo, BytesAfterTheWantedLinesStayForTheNextReceive) {
    ASSERT_TRUE(pty.Send("A\r\n"));
    EXPECT_EQ(ReceiveAfter("", 1023, 1, 1000), "A\r\n");
    ASSERT_TRUE(pty.Send("B\r\n"));
    EXPECT_EQ(Leftover(), "B\r\n");
}

TEST_F(LineIo, BudgetTickRules) {
    struct Case {
        uint32_t set;
        uint32_t afterTick;
    };
    for (Case c : {Case{5, 4}, Case{2, 1}, Case{1, 0}, Case{0, 0}}) {
        IspBudgetSet(fx.context, c.set);
        EXPECT_EQ(IspBudgetExpired(fx.context), c.set == 0);
        IspBudgetTick(fx.context);
        EXPECT_EQ(fx.context.readBudget, c.afterTick) << "from " << c.set;
        EXPECT_EQ(IspBudgetExpired(fx.context), c.afterTick == 0);
    }
}

TEST_F(LineIo, ZeroBudgetEndsAtTheFirstEmptyRead) {
    EXPECT_EQ(ReceiveAfter("", 1023, 1, 0), "");
    EXPECT_TRUE(IspBudgetExpired(fx.context));
}

TEST_F(LineIo, SendWritesTheTextWithoutTerminator) {
    IspSend(fx.context, "J\r\n");
    EXPECT_EQ(pty.Receive(200), "J\r\n");
}

TEST_F(LineIo, CommandAcceptsOnlyEchoAndSuccess) {
    const std::string command = "P 3 3\r\n";
    struct Case {
        const char* name;
        std::string answer;
        bool accepted;
    };
    const Case cases[] = {
        {"echo and success", command + "0\r\n", true},
        {"status 19", command + "19\r\n", false},
        {"a further line", command + "0\r\nX\r\n", false},
        {"other echo", "P 3 4\r\n0\r\n", false},
        {"no echo", "0\r\n", false},  // one line only: waits for the whole budget
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(pty.Send(c.answer));
        char answer[1024];
        EXPECT_EQ(IspCommand(fx.context, command.c_str(), answer, sizeof answer), c.accepted)
            << c.name;
        EXPECT_EQ(pty.Receive(100), command) << c.name;
        IspPurge(fx.context);
    }
}

TEST_F(LineIo, CommandLeavesTheReplyForItsStatus) {
    ASSERT_TRUE(pty.Send("E 2 2\r\n9\r\n"));
    char answer[1024];
    EXPECT_FALSE(IspCommand(fx.context, "E 2 2\r\n", answer, sizeof answer));
    EXPECT_STREQ(answer, "E 2 2\r\n9\r\n");
}

TEST_F(LineIo, ReadAndWriteDumpsAtTheirLevels) {
    DebugCapture debug(fx.context, 5);
    IspSend(fx.context, "?");
    ASSERT_TRUE(pty.Send("OK"));
    ReceiveAfter("", 1023, 1, 20);
    auto messages = debug.Messages();
    EXPECT_EQ(debug.IndexOf("Sending "), 0);
    EXPECT_EQ(messages.at(2), "? (3F)");
    EXPECT_GE(debug.IndexOf("Read(Length=2): "), 0);
    EXPECT_GE(debug.IndexOf("Read(Length=0): "), 0);
    long answer = debug.IndexOf("Answer(Length=2): ");
    ASSERT_GE(answer, 0);
    EXPECT_EQ(messages.at(answer + 2), "O (4F)");
}

// A stream's answer is compared byte by byte, in order, with what it should be: the far
// side's answer is already waiting when the stream ends (as when it came while the host
// still wrote). The budget bounds the silence after the last byte.
TEST_F(LineIo, AStreamComparesItsWholeAnswerInOrder) {
    struct Case {
        const char* name;
        std::string answer;  // what the far side sends back
        size_t matched;
        bool differs;
        bool complete;
    };
    const std::string expected = "M!!\r\nM\"\"\r\n12\r\nOK\r\n";
    const Case cases[] = {
        {"exactly what was expected", expected, expected.size(), false, true},
        {"a wrong character in the second echo", "M!!\r\nM\"#\r\n12\r\nOK\r\n", 7, true, false},
        {"RESEND in place of OK", "M!!\r\nM\"\"\r\n12\r\nRESEND\r\n", 14, true, false},
        {"a byte more than expected", expected + "X", expected.size(), true, false},
        {"the second echo missing its line end: the rest never comes", "M!!\r\nM\"\"", 8, false,
         false},
        {"nothing at all", "", 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IspEchoCheck check;
        IspStreamWrite(fx.context, "M!!\r\n", "M!!\r\n", check);
        IspStreamWrite(fx.context, "M\"\"\r\n", "M\"\"\r\n", check);
        IspStreamWrite(fx.context, "12\r\n", "12\r\nOK\r\n", check);
        EXPECT_EQ(pty.Receive(200), "M!!\r\nM\"\"\r\n12\r\n");
        if (!c.answer.empty()) {
            ASSERT_TRUE(pty.Send(c.answer));
        }
        IspStreamFinish(fx.context, check, 20);
        EXPECT_EQ(check.expected, expected);
        EXPECT_EQ(check.matched, c.matched);
        EXPECT_EQ(check.differs, c.differs);
        EXPECT_EQ(check.Complete(), c.complete);
        Leftover();  // the next case starts on an empty port
    }
}

// Once a byte has differed the stream writes nothing more: the run is over.
TEST_F(LineIo, AStreamWritesNothingAfterADifference) {
    IspEchoCheck check;
    ASSERT_TRUE(pty.Send("X"));
    IspStreamWrite(fx.context, "M!!\r\n", "M!!\r\n", check);
    for (int wait = 0; wait < 200 && !check.differs; ++wait) {
        IspStreamFinish(fx.context, check, 1);
    }
    ASSERT_TRUE(check.differs);
    EXPECT_EQ(pty.Receive(200), "M!!\r\n");
    IspStreamWrite(fx.context, "M\"\"\r\n", "M\"\"\r\n", check);
    EXPECT_EQ(pty.Receive(200), "");
}

TEST_F(LineIo, ControlLinesAreReportedDtrFirst) {
    DebugCapture debug(fx.context, 3);
    IspSetControlLines(fx.context, 1, 0);
    EXPECT_EQ(debug.Messages(), std::vector<std::string>{"DTR (1), RTS (0)\n"});
}

TEST_F(LineIo, ResetPulseDoesNothingWithoutControlLines) {
    DebugCapture debug(fx.context, 3);
    IspResetToIsp(fx.context);
    EXPECT_TRUE(debug.Messages().empty());
    fx.context.controlLines = 1;
    IspResetToIsp(fx.context);
    EXPECT_EQ(debug.Messages(),
              (std::vector<std::string>{"DTR (1), RTS (1)\n", "DTR (0), RTS (1)\n",
                                        "DTR (0), RTS (0)\n"}));
}

TEST_F(LineIo, PurgeDiscardsWaitingInput) {
    ASSERT_TRUE(pty.Send("stale"));
    usleep(20000);
    IspPurge(fx.context);
    EXPECT_EQ(Leftover(), "");
}

TEST(LineIoPort, OpenOfMissingPathGivesTwoWithTheSystemError) {
    ContextFixture fx;
    fx.context.portPath = "/dev/does-not-exist";
    fx.context.baudRate = 38400;
    DebugCapture debug(fx.context, 3);
    EXPECT_EQ(IspOpenPort(fx.context), kIspOpenFailed);
    EXPECT_FALSE(fx.context.port.IsOpen());
    EXPECT_EQ(debug.Messages(),
              std::vector<std::string>{"Can't _open COM-Port /dev/does-not-exist ! - Error: " +
                                       std::to_string(ENOENT) + "\n"});
}

TEST(LineIoPort, OpenReportsAndRefusedSettingsGiveThree) {
    testsupport::PtyPair pty;
    ASSERT_TRUE(pty.IsValid());
    ContextFixture fx;
    fx.context.portPath = pty.SlavePath();
    fx.context.baudRate = 12345;  // no such rate
    DebugCapture debug(fx.context, 3);
    EXPECT_EQ(IspOpenPort(fx.context), kIspOpenNotConfigured);
    EXPECT_TRUE(fx.context.port.IsOpen());  // the caller closes it
    EXPECT_EQ(debug.Messages(),
              (std::vector<std::string>{
                  "COM-Port " + pty.SlavePath() + " opened...\n", "DTR (0), RTS (0)\n",
                  "Can't set baudrate 12345 ! - Error: " + std::to_string(EINVAL)}));
    IspClosePort(fx.context);
    EXPECT_FALSE(fx.context.port.IsOpen());
}

TEST(LineIoPort, SendingOnAClosedPortDoesNothing) {
    ContextFixture fx;
    IspSend(fx.context, "?");
    char buffer[16];
    size_t received = 1;
    IspReceive(fx.context, buffer, sizeof buffer, received, 1, 3);
    EXPECT_EQ(received, 0u);
}

TEST(IspDebug, DumpWritesOneMessagePerPiece) {
    DebugCapture debug(3);
    IspDebugDump(debug.trace, 3, "OK\r\n", 4, "Answer(Length=4): ");
    EXPECT_EQ(debug.Messages(), (std::vector<std::string>{"Answer(Length=4): ", "'", "O (4F)",
                                                          "K (4B)", "(0D)", "(0A)", "'\n"}));
    debug.Clear();
    IspDebugDump(debug.trace, 4, "OK", 2, "P");
    EXPECT_TRUE(debug.Messages().empty());
}

TEST(IspDebug, PrintIsGatedByLevelAndCutAt259Characters) {
    DebugCapture debug(2);
    IspDebugPrint(debug.trace, 3, "not shown");
    IspDebugPrint(debug.trace, 2, "shown %d", 2);
    IspDebugPrint(debug.trace, 1, "%s", std::string(400, 'a').c_str());
    auto messages = debug.Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "shown 2");
    EXPECT_EQ(messages[1], std::string(259, 'a'));
}

// The level and the floor are the run's own: one context's level changes nothing in
// another's, and the floor widens what is emitted without changing the level.
TEST(IspDebug, LevelAndFloorBelongToTheRun) {
    ContextFixture quiet;
    ContextFixture chatty;
    DebugCapture quietDebug(quiet.context, 0);
    DebugCapture chattyDebug(chatty.context, 3);
    quiet.context.trace.floor = 1;
    IspDebugPrint(chatty.context, 3, "chatty 3");
    IspDebugPrint(quiet.context, 2, "quiet 2");
    IspDebugPrint(quiet.context, 1, "quiet 1");
    EXPECT_EQ(chattyDebug.Messages(), std::vector<std::string>{"chatty 3"});
    EXPECT_EQ(quietDebug.Messages(), std::vector<std::string>{"quiet 1"});
    EXPECT_EQ(quiet.context.trace.level, 0);
}

// Without a sink of its own a run writes to the process's debug output, and formats
// nothing while that is off.
TEST(IspDebug, WithoutASinkTheProcessDebugOutputGetsTheMessages) {
    std::vector<std::string> got;
    platform::DebugSink previous = platform::SetDebugSink({});
    IspTrace trace;
    trace.level = 2;
    EXPECT_FALSE(IspDebugAdmits(trace, 1));
    platform::SetDebugSink([&](const std::string& message) { got.push_back(message); });
    EXPECT_TRUE(IspDebugAdmits(trace, 2));
    IspDebugPrint(trace, 2, "to the process");
    platform::SetDebugSink(previous);
    EXPECT_EQ(got, std::vector<std::string>{"to the process"});
}

// A port tag goes in front of every line of the trace, however the lines are split
// into messages: a line made of several messages (a dump) gets it once, a message that
// holds several lines gets it at each.
TEST(IspDebug, PortTagBeginsEveryLine) {
    struct Case {
        std::vector<std::string> messages;
        std::string tag;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{"Synchronizing (ESC to abort)", "Loop Start"},
         "",
         {"Synchronizing (ESC to abort)", "Loop Start"}},
        {{"Ready Target\r\n"}, "ttyUSB0", {"ttyUSB0: Ready Target\r\n"}},
        {{"Sector 1: ", ".", ".", "\n", "Sector 0: "},
         "ttyUSB0",
         {"ttyUSB0: Sector 1: ", ".", ".", "\n", "ttyUSB0: Sector 0: "}},
        {{"File a.hex:\n\tloaded...\n", "done"},
         "ttyACM1",
         {"ttyACM1: File a.hex:\nttyACM1: \tloaded...\n", "ttyACM1: done"}},
    };
    for (const Case& c : cases) {
        DebugCapture debug(1);
        debug.trace.portTag = c.tag;
        for (const std::string& message : c.messages) {
            IspDebugPrint(debug.trace, 1, "%s", message.c_str());
        }
        EXPECT_EQ(debug.Messages(), c.expected) << c.tag << " " << c.messages.front();
    }
}

TEST(IspDebug, PortTagBeginsADumpOnceAsOneLine) {
    DebugCapture debug(3);
    debug.trace.portTag = "ttyUSB1";
    IspDebugDump(debug.trace, 3, "OK", 2, "Answer(Length=2): ");
    EXPECT_EQ(debug.Messages(), (std::vector<std::string>{"ttyUSB1: Answer(Length=2): ", "'",
                                                          "O (4F)", "K (4B)", "'\n"}));
}

// The watchdog arithmetic and the reported durations take whole seconds from the
// monotonic clock, which a step of the wall clock does not move.
TEST(IspClock, WholeSecondsOfTheMonotonicClock) {
    using std::chrono::duration_cast;
    using std::chrono::seconds;
    using std::chrono::steady_clock;
    int64_t before = duration_cast<seconds>(steady_clock::now().time_since_epoch()).count();
    int64_t now = IspTimeNow();
    EXPECT_GE(now, before);
    EXPECT_LE(now, before + 1);
}

}  // namespace
