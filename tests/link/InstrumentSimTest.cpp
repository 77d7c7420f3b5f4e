// CInstrument against the simulated 6800 on a pseudo-terminal: identification by maker
// name, a silent unit, a unit that answers only a later "*IDN?", the purge of unsolicited
// text and of a late reply, reopening, a port that another process holds, and a cable
// pulled in the middle of an exchange.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "link/Instrument.h"
#include "link/LinkTiming.h"
#include "tests/link/LinkTestSupport.h"
#include "tests/support/SimFixture.h"

using linktest::ElapsedMs;
using linktest::LogCapture;
using linktest::WaitFor;
using testsupport::SimulatedInstrument;

namespace {

int CountOf(const std::vector<std::string>& commands, const std::string& command) {
    return static_cast<int>(std::count(commands.begin(), commands.end(), command));
}

struct MakerCase {
    const char* maker;
    bool accepted;
};

const MakerCase kMakerCases[] = {
    {"Zanfer Instruments", true},
    {"Oculimbra", true},
    {"Tremvik", true},
    {"zanfer Instruments", false},
    {"OCULIMBRA", false},
    {"TremVik", false},
    {"Tremvi", false},
    {"Acme", false},
};

TEST(InstrumentSimTest, IdentifiesTheThreeMakersByTheirExactNames) {
    for (const MakerCase& c : kMakerCases) {
        SCOPED_TRACE(c.maker);
        sim::Options options;
        options.identity.maker = c.maker;
        SimulatedInstrument unit(options);
        ASSERT_TRUE(unit.Start()) << unit.Error();
        CInstrument instrument;
        ASSERT_TRUE(instrument.OpenDevice(unit.DevicePath(), 38400, false));
        EXPECT_EQ(instrument.Identify(), c.accepted);
        auto record = unit.Record();
        EXPECT_EQ(record.CommandsIn("firmware").front(), "TERMINAL OFF");
        EXPECT_EQ(CountOf(record.CommandsIn("firmware"), "*IDN?"), c.accepted ? 1 : 3);
        const sim::Identity& identity = options.identity;
        EXPECT_EQ(instrument.m_strSerialNumber, c.accepted ? identity.serialNumber : "");
        EXPECT_EQ(instrument.m_strModel, c.accepted ? identity.model : "");
        EXPECT_EQ(instrument.m_strVersion, c.accepted ? identity.version : "");
        EXPECT_EQ(instrument.m_strBuild,
                  c.accepted ? "B" + std::to_string(identity.build) : std::string());
        EXPECT_EQ(instrument.m_strCalDate, c.accepted ? identity.calDate : "");
    }
}

TEST(InstrumentSimTest, ASilentUnitIsGivenUpAfterThreeTimeOuts) {
    sim::Options options;
    options.faults.silent = true;
    SimulatedInstrument unit(options);
    ASSERT_TRUE(unit.Start()) << unit.Error();
    CInstrument instrument;
    ASSERT_TRUE(instrument.OpenDevice(unit.DevicePath(), 38400, false));
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(instrument.Identify());
    long elapsed = ElapsedMs(start);
    EXPECT_GE(elapsed, 1500);
    EXPECT_LT(elapsed, 5000);
    EXPECT_TRUE(instrument.m_strSerialNumber.empty());
}

TEST(InstrumentSimTest, AUnitAnsweringOnlyALaterIdentificationQueryIsIdentified) {
    struct Case {
        int ignored;
        bool identified;
        int queries;
    };
    for (const Case& c : {Case{1, true, 2}, Case{2, true, 3}, Case{3, false, 3}}) {
        SCOPED_TRACE(c.ignored);
        sim::Options options;
        options.faults.ignoreIdentifyQueries = c.ignored;
        SimulatedInstrument unit(options);
        ASSERT_TRUE(unit.Start()) << unit.Error();
        CInstrument instrument;
        ASSERT_TRUE(instrument.OpenDevice(unit.DevicePath(), 38400, false));
        EXPECT_EQ(instrument.Identify(), c.identified);
        auto commands = unit.Record().CommandsIn("firmware");
        EXPECT_EQ(CountOf(commands, "TERMINAL OFF"), 1);
        EXPECT_EQ(CountOf(commands, "*IDN?"), c.queries);
        EXPECT_EQ(instrument.m_strSerialNumber, c.identified ? "SN68001234" : "");
        EXPECT_EQ(instrument.m_strBuild, c.identified ? "B600" : "");
    }
}

TEST(InstrumentSimTest, TextAfterTheIdentificationReplyDoesNotBecomeTheNextReply) {
    sim::Options options;
    // Comes right behind the reply to "*IDN?", a whole line and the start of another.
    options.faults.unsolicitedText = "SELF TEST OK\r\n3.16.";
    SimulatedInstrument unit(options);
    ASSERT_TRUE(unit.Start()) << unit.Error();
    CInstrument instrument;
    ASSERT_TRUE(instrument.OpenDevice(unit.DevicePath(), 38400, true));
    ASSERT_EQ(unit.Record().OfType("fault").size(), 1u);
    EXPECT_EQ(instrument.m_strSerialNumber, "SN68001234");
    EXPECT_EQ(instrument.m_strModel, "6800");
    EXPECT_EQ(instrument.m_strVersion, "3.16.2");
    EXPECT_EQ(instrument.m_strBuild, "B600");
    EXPECT_EQ(instrument.m_strCalDate, "2026-03-14");
}

TEST(InstrumentSimTest, AReplyThatCameAfterTheQueryGaveUpIsPurgedBeforeTheNextQuery) {
    sim::Options options;
    options.faults.replyDelayMs = 300;
    SimulatedInstrument unit(options);
    ASSERT_TRUE(unit.Start()) << unit.Error();
    CInstrument instrument;
    ASSERT_TRUE(instrument.OpenDevice(unit.DevicePath(), 38400, false));
    EXPECT_EQ(instrument.Query("SN?\n", 100), "");
    ASSERT_TRUE(WaitFor([&] { return instrument.GetInputCount() > 0; }, 2000));
    EXPECT_EQ(instrument.Query("MODEL?\n", 1000), "6800");
}

// Replies just under the time-out, just over it, well over it and twice as late. A
// reply that misses its time-out is waited for and dropped before the query returns, so
// the next query gets its own answer; from then on the link waits longer. A reply just
// under the time-out may still miss it on a loaded host: then it is dropped the same way.
TEST(InstrumentSimTest, AReplyThatMissesItsTimeOutNeverBecomesTheNextQuerysReply) {
    struct Case {
        int delayMs;
        bool late;  // certainly late: the simulator sends only after the delay
    };
    for (Case c : {Case{400, false}, Case{520, true}, Case{700, true}, Case{1000, true}}) {
        SCOPED_TRACE(c.delayMs);
        sim::Options options;
        options.faults.replyDelayMs = c.delayMs;
        SimulatedInstrument unit(options);
        ASSERT_TRUE(unit.Start()) << unit.Error();
        CInstrument instrument;
        ASSERT_TRUE(instrument.OpenDevice(unit.DevicePath(), 38400, false));
        struct Asked {
            const char* query;
            const char* answer;
        };
        const Asked asked[] = {{"SN?\n", "SN68001234"}, {"MODEL?\n", "6800"}};
        std::vector<std::string> replies;
        for (const Asked& a : asked) {
            replies.push_back(instrument.Query(a.query, kInstrumentReplyTimeoutMs));
            EXPECT_TRUE(replies.back() == a.answer || replies.back().empty())
                << a.query << " was answered " << replies.back();
        }
        if (c.late) {
            EXPECT_EQ(replies[0], "");
            EXPECT_TRUE(instrument.AnsweredLate());
            // Once the link has seen a late reply it waits long enough for these.
            EXPECT_EQ(replies[1], "6800");
            EXPECT_EQ(instrument.LastReplyTiming(), CInstrument::ReplyTiming::InTime);
        }
    }
}

// The whole identification of a unit whose replies come just too late: every text is
// its own query's answer, and the identification agrees with them. (The command line's
// tests take later replies end to end.)
TEST(InstrumentSimTest, AUnitThatAnswersLateIsIdentifiedWithItsOwnTexts) {
    sim::Options options;
    options.faults.replyDelayMs = 520;
    SimulatedInstrument unit(options);
    ASSERT_TRUE(unit.Start()) << unit.Error();
    CInstrument instrument;
    ASSERT_TRUE(instrument.OpenDevice(unit.DevicePath(), 38400, false));
    ASSERT_TRUE(instrument.Identify());
    EXPECT_TRUE(instrument.IdentityAgrees());
    EXPECT_EQ(instrument.m_strIdentification, "Zanfer Instruments,6800,SN68001234,3.16.2");
    EXPECT_EQ(instrument.m_strSerialNumber, "SN68001234");
    EXPECT_EQ(instrument.m_strModel, "6800");
    EXPECT_EQ(instrument.m_strVersion, "3.16.2");
    EXPECT_EQ(instrument.m_strBuild, "B600");
    EXPECT_EQ(instrument.m_strCalDate, "2026-03-14");
}

// Texts of any length are cut to what is kept, and say so; the identification still
// agrees, since it is compared whole.
TEST(InstrumentSimTest, LongTextsAreCutAndSaySo) {
    sim::Options options;
    options.identity.serialNumber = std::string(5000, 'S');
    options.identity.calDate = std::string(300, 'D');
    SimulatedInstrument unit(options);
    ASSERT_TRUE(unit.Start()) << unit.Error();
    CInstrument instrument;
    ASSERT_TRUE(instrument.OpenDevice(unit.DevicePath(), 38400, true));
    EXPECT_TRUE(instrument.IdentityAgrees());
    EXPECT_EQ(instrument.m_strSerialNumber, std::string(256, 'S') + " [cut: 5000 bytes]");
    EXPECT_EQ(instrument.m_strCalDate, std::string(256, 'D') + " [cut: 300 bytes]");
    EXPECT_EQ(instrument.m_strModel, "6800");
    EXPECT_EQ(instrument.m_strIdentification.size(), 256u + std::strlen(" [cut: 5031 bytes]"));
}

struct InstrumentSimRunningTest : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(unit.Start()) << unit.Error();
        ASSERT_TRUE(instrument.OpenDevice(unit.DevicePath(), 38400, false));
    }
    SimulatedInstrument unit;
    CInstrument instrument;
};

TEST_F(InstrumentSimRunningTest, TheLineFeedAfterEachReplyIsDroppedWithoutAPurge) {
    // The facade's own write and read: nothing purges the line feed of the first reply.
    instrument.WriteString("SN?\n");
    EXPECT_EQ(instrument.ReadLine(500), "SN68001234");
    instrument.WriteString("MODEL?\n");
    EXPECT_EQ(instrument.ReadLine(500), "6800");
    EXPECT_EQ(instrument.Query("\nFLASHTYPE?;ERR?\n", 500), "1,0,0,0");
}

TEST_F(InstrumentSimRunningTest, ReopeningAnOpenInstrumentIdentifiesItAgain) {
    LogCapture log;
    ASSERT_TRUE(instrument.OpenDevice(unit.DevicePath(), 38400, true));
    ASSERT_TRUE(instrument.OpenDevice(unit.DevicePath(), 38400, true));
    EXPECT_EQ(log.Count("COM port closed.\r\n"), 2);  // each reopen let the old link go
    EXPECT_EQ(instrument.m_strModel, "6800");
    EXPECT_EQ(CountOf(unit.Record().CommandsIn("firmware"), "TERMINAL OFF"), 2);
}

// Another process that holds the port (flock and exclusive mode) until it is told to let
// it go. Only async-signal-safe calls after fork: the simulator's threads run here.
class PortHolder {
public:
    explicit PortHolder(const char* path) {
        int ready[2];
        if (pipe(ready) != 0 || pipe(m_release) != 0) {
            return;
        }
        m_child = fork();
        if (m_child == 0) {
            close(m_release[1]);
            Hold(path, ready[1], m_release[0]);
        }
        close(ready[1]);
        close(m_release[0]);
        char held = 'n';
        m_held = m_child > 0 && read(ready[0], &held, 1) == 1 && held == 'y';
        close(ready[0]);
    }
    ~PortHolder() {
        close(m_release[1]);  // the child lets the port go and ends
        if (m_child > 0) {
            waitpid(m_child, nullptr, 0);
        }
    }
    bool Held() const { return m_held; }

private:
    [[noreturn]] static void Hold(const char* path, int ready, int release) {
        int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
        bool held = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 && ioctl(fd, TIOCEXCL) == 0;
        char answer = held ? 'y' : 'n';
        if (write(ready, &answer, 1) == 1) {
            char none;
            while (read(release, &none, 1) > 0) {
            }
        }
        ioctl(fd, TIOCNXCL);
        _exit(0);
    }

    int m_release[2] = {-1, -1};
    pid_t m_child = -1;
    bool m_held = false;
};

TEST_F(InstrumentSimRunningTest, APortHeldByAnotherProcessDoesNotOpen) {
    instrument.Close();
    {
        PortHolder holder(unit.DevicePath().c_str());
        ASSERT_TRUE(holder.Held());
        EXPECT_FALSE(instrument.OpenDevice(unit.DevicePath(), 38400, true));
        EXPECT_FALSE(instrument.IsOpen());
    }
    EXPECT_TRUE(instrument.OpenDevice(unit.DevicePath(), 38400, true));
}

TEST(InstrumentSimTest, ACablePulledMidExchangeClosesTheTransport) {
    sim::Options options;
    // "\r\nTERMINAL OFF\r\n" and "*IDN?\r\n" arrive whole; the cable goes during "SN?\n".
    options.faults.hangUpAfterBytesReceived = 16 + 7 + 2;
    SimulatedInstrument unit(options);
    ASSERT_TRUE(unit.Start()) << unit.Error();
    LogCapture log;
    CInstrument instrument;
    ASSERT_TRUE(instrument.OpenDevice(unit.DevicePath(), 38400, false));
    instrument.Identify();
    EXPECT_FALSE(instrument.IsOpen());
    EXPECT_EQ(log.Count("COM port closed.\r\n"), 1);
    EXPECT_EQ(instrument.m_strModel, "");

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(instrument.Query("VER?\n", 500), "");
    EXPECT_FALSE(instrument.Send("ERR?\r\n"));
    EXPECT_FALSE(instrument.Identify());
    EXPECT_LT(ElapsedMs(start), 400);
}

}  // namespace
