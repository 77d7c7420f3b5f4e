// The ISP serial line I/O against a raw pseudo-terminal whose master side plays the
// boot loader.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "isp/IspLineIo.h"
#include "tests/isp/IspTestSupport.h"
#include "tests/support/PtyPair.h"

namespace {

using isptest::ContextFixture;
using isptest::DebugCapture;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// A far side that keeps sending on its own thread: a byte every `every`, `count` times,
// or until stopped.
class Sender {
public:
    Sender(testsupport::PtyPair& pty, std::string bytes, milliseconds every)
        : m_thread([this, &pty, bytes, every] {
              for (char byte : bytes) {
                  if (m_stop) {
                      return;
                  }
                  pty.Send(std::string(1, byte));
                  std::this_thread::sleep_for(every);
              }
          }) {}
    ~Sender() {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class LineIo : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.IsValid());
        fx.context.portPath = pty.SlavePath();
        fx.context.baudRate = 38400;
        ASSERT_EQ(IspOpenPort(fx.context), kIspOpenOk);
    }
    void TearDown() override { IspClosePort(fx.context); }

    // Receives with the far side's answer already waiting in the port; waited is how
    // long the receive took.
    std::string ReceiveAfter(const std::string& answer, size_t bufferSize, int lines,
                             milliseconds limit) {
        if (!answer.empty()) {
            EXPECT_TRUE(pty.Send(answer));
        }
        std::vector<char> buffer(bufferSize, 'x');
        size_t received = 0;
        auto start = Clock::now();
        IspReceive(fx.context, buffer.data(), bufferSize, received, lines, limit);
        waited = Clock::now() - start;
        EXPECT_LT(received, bufferSize);
        EXPECT_EQ(buffer[received], '\0');
        return std::string(buffer.data(), received);
    }
    // What the port still holds after a receive.
    std::string Leftover() {
        char buffer[256];
        size_t received = 0;
        IspReceive(fx.context, buffer, sizeof buffer, received, 100, milliseconds(20));
        return std::string(buffer, received);
    }

    Clock::duration waited{};

    testsupport::PtyPair pty;
    ContextFixture fx;
};

TEST_F(LineIo, ReceiveEndsAtTheWantedLineCountWithoutWaitingOutItsLimit) {
    EXPECT_EQ(ReceiveAfter("Synchronized\r\nOK\r\n", 1023, 2, milliseconds(5000)),
              "Synchronized\r\nOK\r\n");
    EXPECT_LT(waited, milliseconds(1000));
}

// A receive's limit is both what it waits at least on a silent line (the windows of the
// exchanges rest on it: a USB-serial bridge may hold an answer back for 16 ms) and what it
// waits at most, however the far side sends: nothing, a byte every few milliseconds that
// never ends a line, a flood without line ends, or a line that stops in its middle.
TEST_F(LineIo, AReceiveEndsOnItsLimitWhateverTheLineDoes) {
    struct Case {
        const char* name;
        std::string bytes;  // sent one by one, `every` apart
        milliseconds every;
        milliseconds limit;
    };
    const Case cases[] = {
        {"silent", "", milliseconds(0), milliseconds(10)},
        {"silent", "", milliseconds(0), milliseconds(200)},
        {"a byte every 5 ms", std::string(400, 'A'), milliseconds(5), milliseconds(300)},
        {"a line that stops in its middle", "M!!!!", milliseconds(1), milliseconds(300)},
        // Fills the receive's buffer (no line end ever comes) long before the limit.
        {"a flood", std::string(2000, 'B'), milliseconds(0), milliseconds(300)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", limit " + std::to_string(c.limit.count()) + " ms");
        bool flood = c.bytes.size() > 1023;
        {
            Sender sender(pty, c.bytes, c.every);
            std::vector<char> buffer(1023);
            size_t received = 0;
            auto start = Clock::now();
            IspReceive(fx.context, buffer.data(), buffer.size(), received, 1, c.limit);
            auto took = Clock::now() - start;
            EXPECT_EQ(received == buffer.size() - 1, flood);
            if (!flood) {
                EXPECT_GE(took, c.limit);
            }
            EXPECT_LT(took, c.limit + milliseconds(500));
        }
        pty.Receive(50);
        IspPurge(fx.context);
    }
}

// A write that the device does not take within its bound ends the exchange unanswered:
// the receive after it does not wait out its budget (5 s for a command).
TEST_F(LineIo, AStalledWriteEndsTheExchangeUnanswered) {
    ASSERT_TRUE(pty.FillTowardsMaster());
    char answer[1024];
    auto start = Clock::now();
    EXPECT_FALSE(IspCommand(fx.context, "P 1 1\r\n", answer, sizeof answer));
    auto took = Clock::now() - start;
    EXPECT_TRUE(fx.context.writeFailed);
    EXPECT_STREQ(answer, "");
    EXPECT_LT(took, std::chrono::seconds(5));
    // Once the line drains, the next exchange is answered as usual.
    pty.Receive(200);
    IspSend(fx.context, "J\r\n");
    EXPECT_FALSE(fx.context.writeFailed);
    EXPECT_EQ(ReceiveAfter("J\r\n0\r\n", 1023, 2, milliseconds(1000)), "J\r\n0\r\n");
}

TEST_F(LineIo, CarriageReturnsAloneNeverCountAsLines) {
    EXPECT_EQ(ReceiveAfter("Synchronized\rOK\r", 1023, 1, milliseconds(50)), "Synchronized\rOK\r");
    EXPECT_GE(waited, milliseconds(50));
}

TEST_F(LineIo, HighByteEndsTheReceiveAfterItsRead) {
    EXPECT_EQ(ReceiveAfter("AB\xFF", 1023, 5, milliseconds(1000)), "AB\xFF");
    EXPECT_LT(waited, milliseconds(1000));
}

TEST_F(LineIo, FullBufferEndsTheReceiveAndLeavesTheRest) {
    EXPECT_EQ(ReceiveAfter("0123456789\r\n", 8, 1, milliseconds(1000)), "0123456");
    EXPECT_EQ(Leftover(), "789\r\n");
}

TEST_F(LineIo, BytesAfterTheWantedLinesStayForTheNextReceive) {
    ASSERT_TRUE(pty.Send("A\r\n"));
    EXPECT_EQ(ReceiveAfter("", 1023, 1, milliseconds(1000)), "A\r\n");
    ASSERT_TRUE(pty.Send("B\r\n"));
    EXPECT_EQ(Leftover(), "B\r\n");
}

// A zero limit takes what is already there and does not wait for more.
TEST_F(LineIo, ZeroLimitTakesWhatIsThereWithoutWaiting) {
    EXPECT_EQ(ReceiveAfter("", 1023, 1, milliseconds(0)), "");
    EXPECT_LT(waited, milliseconds(50));
}

// A cancel ends a wait at once, a long one included; a wait that is told not to watch the
// cancel (the end of a cancelled write) runs to its limit.
TEST_F(LineIo, ACancelEndsAWaitThatWatchesIt) {
    for (bool watch : {true, false}) {
        SCOPED_TRACE(watch ? "watching the cancel" : "not watching it");
        fx.cancel = true;
        fx.context.cancelEndsWaits = watch;
        EXPECT_EQ(ReceiveAfter("", 1023, 1, milliseconds(watch ? 5000 : 300)), "");
        if (watch) {
            EXPECT_LT(waited, milliseconds(500));
        } else {
            EXPECT_GE(waited, milliseconds(300));
        }
        auto start = Clock::now();
        IspPause(fx.context, milliseconds(watch ? 5000 : 300));
        if (watch) {
            EXPECT_LT(Clock::now() - start, milliseconds(500));
        } else {
            EXPECT_GE(Clock::now() - start, milliseconds(300));
        }
    }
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
    ReceiveAfter("", 1023, 1, milliseconds(20));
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
// still wrote).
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
        IspStreamFinish(fx.context, check, milliseconds(20));
        EXPECT_EQ(check.expected, expected);
        EXPECT_EQ(check.matched, c.matched);
        EXPECT_EQ(check.differs, c.differs);
        EXPECT_EQ(check.Complete(), c.complete);
        Leftover();  // the next case starts on an empty port
    }
}

// A stream's wait ends after its silence since the last byte, and however the bytes
// trickle, by its start plus the silence plus the line time of all it expects back: a
// far side that stops in the middle, or that sends right bytes too slowly, cannot hold
// the run.
TEST_F(LineIo, AStreamEndsOnSilenceAndOnItsWholeBound) {
    struct Case {
        const char* name;
        size_t sent;  // bytes of the expected answer the far side sends
        milliseconds every;
        milliseconds atLeast;
        milliseconds atMost;
    };
    const std::string line = "M" + std::string(60, '!') + "\r\n";
    std::string answer;
    for (int i = 0; i < 4; ++i) {
        answer += line;
    }
    // 252 bytes take 65.6 ms at 38400 baud: the whole bound is 200 ms + 65.6 ms.
    const Case cases[] = {
        {"stops in the middle", 100, milliseconds(0), milliseconds(200), milliseconds(700)},
        {"a right byte every 20 ms", answer.size(), milliseconds(20), milliseconds(260),
         milliseconds(800)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IspEchoCheck check;
        auto start = Clock::now();
        for (int i = 0; i < 4; ++i) {
            IspStreamWrite(fx.context, line, line, check);
        }
        {
            Sender sender(pty, answer.substr(0, c.sent), c.every);
            IspStreamFinish(fx.context, check, milliseconds(200));
            auto took = Clock::now() - start;
            EXPECT_FALSE(check.Complete());
            EXPECT_FALSE(check.differs);
            EXPECT_GE(took, c.atLeast);
            EXPECT_LT(took, c.atMost);
        }
        pty.Receive(50);
        IspPurge(fx.context);
    }
}

// Once a byte has differed the stream writes nothing more: the run is over.
TEST_F(LineIo, AStreamWritesNothingAfterADifference) {
    IspEchoCheck check;
    ASSERT_TRUE(pty.Send("X"));
    IspStreamWrite(fx.context, "M!!\r\n", "M!!\r\n", check);
    IspStreamFinish(fx.context, check, milliseconds(200));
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
    IspReceive(fx.context, buffer, sizeof buffer, received, 1, milliseconds(3));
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
