// The instrument query client against an instrument played by hand on a pseudo-terminal:
// the exchanges' purge, the identification's attempts and maker names, reopening.

#include "link/Instrument.h"

#include "link/LinkTiming.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/SerialDevice.h"
#include "tests/link/LinkTestSupport.h"

using linktest::ElapsedMs;
using linktest::LogCapture;
using linktest::ScriptedInstrument;
using linktest::WaitFor;

namespace {

// The replies of a 6800 of the family; "*IDN?" is answered with idn.
ScriptedInstrument::Script Family6800(std::string idn) {
    return [idn](const std::string& command) -> std::string {
        static const std::map<std::string, std::string> kReplies = {
            {"SN?", "SN68001234\r\n"}, {"MODEL?", "6800\r\n"},         {"VER?", "3.16.2\r\n"},
            {"BUILD?", "B600\r\n"},    {"CALDATE?", "2026-03-14\r\n"},
        };
        if (command == "*IDN?") {
            return idn + "\r\n";
        }
        auto found = kReplies.find(command);
        return found != kReplies.end() ? found->second : std::string();
    };
}

void ExpectIdentified(const CInstrument& instrument) {
    EXPECT_EQ(instrument.m_strSerialNumber, "SN68001234");
    EXPECT_EQ(instrument.m_strModel, "6800");
    EXPECT_EQ(instrument.m_strVersion, "3.16.2");
    EXPECT_EQ(instrument.m_strBuild, "B600");
    EXPECT_EQ(instrument.m_strCalDate, "2026-03-14");
}

TEST(InstrumentTest, IdentifySendsTheTerminalCommandThenTheQueriesInOrder) {
    ScriptedInstrument unit(Family6800("Zanfer Instruments,6800,SN68001234"));
    CInstrument instrument;
    ASSERT_TRUE(instrument.OpenDevice(unit.DevicePath(), 38400, true));
    ExpectIdentified(instrument);
    const std::vector<std::string> expected = {"TERMINAL OFF", "*IDN?",  "SN?",     "MODEL?",
                                               "VER?",         "BUILD?", "CALDATE?"};
    EXPECT_EQ(unit.Commands(), expected);
}

TEST(InstrumentTest, AnInstrumentAnsweringOnlyTheSecondQueryIsIdentified) {
    int asked = 0;
    auto family = Family6800("Oculimbra 6800");
    ScriptedInstrument unit([&](const std::string& command) {
        if (command == "*IDN?" && ++asked == 1) {
            return std::string();
        }
        return family(command);
    });
    CInstrument instrument;
    ASSERT_TRUE(instrument.OpenDevice(unit.DevicePath(), 38400, false));
    EXPECT_TRUE(instrument.Identify());
    EXPECT_EQ(unit.CountOf("TERMINAL OFF"), 1);
    EXPECT_EQ(unit.CountOf("*IDN?"), 2);
    ExpectIdentified(instrument);
}

// The identification names the model, the serial number and the version; an instrument
// whose single queries say otherwise is asked everything once more, and when it still
// disagrees its texts are not to be trusted. It is still identified: a maker answered.
TEST(InstrumentTest, AnIdentificationThatDisagreesIsAskedAgainAndThenDistrusted) {
    ScriptedInstrument unit(Family6800("Zanfer Instruments,6800,SN99990000,3.16.2"));
    CInstrument instrument;
    ASSERT_TRUE(instrument.OpenDevice(unit.DevicePath(), 38400, true));
    EXPECT_FALSE(instrument.IdentityAgrees());
    EXPECT_EQ(unit.CountOf("*IDN?"), 2);
    EXPECT_EQ(unit.CountOf("SN?"), 2);
    EXPECT_EQ(unit.CountOf("CALDATE?"), 2);
    EXPECT_EQ(unit.CountOf("TERMINAL OFF"), 1);
    ExpectIdentified(instrument);
}

TEST(InstrumentTest, IdentificationAgreesWithTheSingleQueriesWhereItNamesThem) {
    struct Case {
        const char* identification;
        bool agrees;
    };
    const Case cases[] = {
        {"Zanfer Instruments,6800,SN68001234,3.16.2", true},
        {"Zanfer Instruments, 6800 , SN68001234 ,3.16.2", true},    // blanks around fields
        {"Zanfer Instruments,6800,SN68001234,3.16.2,extra", true},  // more than it needs
        {"Zanfer Instruments,6800,SN68001234", true},               // no version named
        {"Tremvik", true},                                          // names only the maker
        {"Zanfer Instruments,6800,SN68001235,3.16.2", false},
        {"Zanfer Instruments,6800-1,SN68001234,3.16.2", false},
        {"Zanfer Instruments,6800,SN68001234,3.16.3", false},
        {"Zanfer Instruments,SN68001234,6800,3.16.2", false},
        {"Zanfer Instruments,,SN68001234,3.16.2", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IdentificationAgrees(c.identification, "6800", "SN68001234", "3.16.2"), c.agrees)
            << c.identification;
    }
}

TEST(InstrumentTest, ReplyTextsAreCutAtTheirLimitAndSaySo) {
    EXPECT_EQ(CapReplyText(""), "");
    EXPECT_EQ(CapReplyText("SN68001234"), "SN68001234");
    EXPECT_EQ(CapReplyText(std::string(kMaxReplyText, 'x')), std::string(kMaxReplyText, 'x'));
    EXPECT_EQ(CapReplyText(std::string(kMaxReplyText + 1, 'x')),
              std::string(kMaxReplyText, 'x') + " [cut: 257 bytes]");
    EXPECT_EQ(CapReplyText(std::string(1 << 20, 'x')),
              std::string(kMaxReplyText, 'x') + " [cut: 1048576 bytes]");
}

TEST(InstrumentTest, ARefusedIdentificationAsksThreeTimesAndKeepsTheTexts) {
    ScriptedInstrument other(Family6800("Tremvi"));  // shorter than the maker's name
    ScriptedInstrument ours(Family6800("Tremvik"));  // exactly the name
    CInstrument instrument;
    ASSERT_TRUE(instrument.OpenDevice(ours.DevicePath(), 38400, true));
    ExpectIdentified(instrument);

    EXPECT_FALSE(instrument.OpenDevice(other.DevicePath(), 38400, true));
    EXPECT_EQ(other.CountOf("*IDN?"), 3);
    EXPECT_EQ(other.CountOf("TERMINAL OFF"), 1);
    EXPECT_EQ(other.CountOf("SN?"), 0);
    ExpectIdentified(instrument);
    EXPECT_TRUE(instrument.IsOpen());  // a refused instrument leaves the link open
}

TEST(InstrumentTest, QueryDiscardsWhatCameBeforeTheCommand) {
    ScriptedInstrument unit(Family6800("Zanfer"));
    CInstrument instrument;
    ASSERT_TRUE(instrument.OpenDevice(unit.DevicePath(), 38400, false));
    // Unsolicited text, and a late reply to an earlier command, wait in the queue.
    unit.Pty().Send("SELF TEST OK\r\n3.16.");
    ASSERT_TRUE(WaitFor([&] { return instrument.GetInputCount() >= 19; }, 2000));
    EXPECT_EQ(instrument.Query("MODEL?\n", 500), "6800");
}

TEST(InstrumentTest, ALineFeedAfterTheCarriageReturnDoesNotLeakIntoTheNextReply) {
    // The line feed of the first reply arrives only after the second command was sent,
    // so the purge cannot have taken it: the line rule drops it.
    int step = 0;
    ScriptedInstrument unit([&](const std::string&) {
        return ++step == 1 ? std::string("6800\r") : std::string("\nB614\r\n");
    });
    CInstrument instrument;
    ASSERT_TRUE(instrument.OpenDevice(unit.DevicePath(), 38400, false));
    EXPECT_EQ(instrument.Query("MODEL?\n", 500), "6800");
    EXPECT_EQ(instrument.Query("BUILD?\n", 500), "B614");
}

TEST(InstrumentTest, SendWritesWithoutReading) {
    ScriptedInstrument unit(Family6800("Zanfer"));
    CInstrument instrument;
    ASSERT_TRUE(instrument.OpenDevice(unit.DevicePath(), 38400, false));
    EXPECT_TRUE(instrument.Send("\nERR?\n"));
    ASSERT_TRUE(WaitFor([&] { return unit.CountOf("ERR?") == 1; }, 2000));
    EXPECT_EQ(instrument.Query("VER?\n", 500), "3.16.2");
}

TEST(InstrumentTest, ExchangesOnAClosedLinkReturnAtOnce) {
    CInstrument never;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(never.Query("*IDN?\r\n", 500), "");
    EXPECT_FALSE(never.Send("SN?\n"));
    EXPECT_TRUE(never.Send(""));  // nothing to write, all of it written
    EXPECT_FALSE(never.Identify());
    EXPECT_LT(ElapsedMs(start), 400);

    ScriptedInstrument unit(Family6800("Zanfer"));
    CInstrument closed;
    ASSERT_TRUE(closed.OpenDevice(unit.DevicePath(), 38400, true));
    closed.Close();
    EXPECT_FALSE(closed.IsOpen());
    ExpectIdentified(closed);  // kept across Close
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(closed.Identify());
    EXPECT_LT(ElapsedMs(start), 400);
}

TEST(InstrumentTest, ReopeningClosesTheOldLinkFirst) {
    LogCapture log;
    ScriptedInstrument first(Family6800("Zanfer"));
    CInstrument instrument;
    ASSERT_TRUE(instrument.OpenDevice(first.DevicePath(), 38400, false));
    ASSERT_TRUE(instrument.OpenDevice(first.DevicePath(), 38400, true));  // same port again
    EXPECT_EQ(log.Count("COM port closed.\r\n"), 1);
    ExpectIdentified(instrument);

    EXPECT_FALSE(instrument.OpenDevice("/dev/zanfer-no-such-port", 38400, false));
    EXPECT_FALSE(instrument.IsOpen());
    platform::SerialDevice other;  // the old port was let go
    EXPECT_TRUE(other.Open(first.DevicePath()));
}

TEST(InstrumentTest, OpenByCatalogNumber) {
    ScriptedInstrument unit(Family6800("Zanfer Instruments"));
    linktest::CatalogEntry entry(unit.DevicePath());
    ASSERT_GT(entry.Number(), 0);
    CInstrument instrument;
    ASSERT_TRUE(instrument.Open(entry.Number(), 38400, true));
    EXPECT_EQ(instrument.GetPortNumber(), entry.Number());
    ExpectIdentified(instrument);
    EXPECT_FALSE(instrument.Open(entry.Number() + 100, 38400, false));
}

}  // namespace
