// Connection strings: the token rule, and what the facade opens for each form.

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "link/Serial.h"
#include "tests/link/LinkTestSupport.h"
#include "tests/support/PtyPair.h"

using linktest::LogCapture;
using linktest::TcpListener;

namespace {

// One row of the table below: the input, whether it parses, and the three tokens expected. In rows
// that must fail, the token fields are only fillers, because the test compares tokens after a
// successful parse alone.
struct TokenCase {
    const char* text;
    bool parsed;
    const char* kind;
    const char* first;
    const char* second;
};

// Kind and first token are required, the second is optional: "COM:" fails with one token, while
// "COM:3:" parses with second left empty. Delimiters in front are skipped as well, so "::TCP:h:1"
// still yields TCP, h and 1.
const TokenCase kTokenCases[] = {
    {"COM:3:38400", true, "COM", "3", "38400"},
    {"COM:3", true, "COM", "3", ""},
    {"COM:3:", true, "COM", "3", ""},
    {"COM::3", true, "COM", "3", ""},  // a run of delimiters is skipped
    {"COM:3:38400 trailing text", true, "COM", "3", "38400"},
    {"COM:3:38400:9", true, "COM", "3", "38400:9"},  // the third token ends at a space
    {"TCP:host.example:5025", true, "TCP", "host.example", "5025"},
    {"::TCP:h:1", true, "TCP", "h", "1"},
    {"COM", false, "", "", ""},
    {"COM:", false, "", "", ""},
    {"", false, "", "", ""},
    {":::", false, "", "", ""},
};

TEST(ConnectionStringTest, TokensFollowTheDelimiterRule) {
    for (const TokenCase& c : kTokenCases) {
        SCOPED_TRACE(c.text);
        ConnectionTokens tokens;
        ASSERT_EQ(ParseConnectionString(c.text, tokens), c.parsed);
        if (c.parsed) {
            EXPECT_EQ(tokens.kind, c.kind);
            EXPECT_EQ(tokens.first, c.first);
            EXPECT_EQ(tokens.second, c.second);
        }
    }
}

// Blanks may stand before the sign but not after it, so "- 5" has no digits to take and gives 0,
// the same result as empty text. Values outside the int range stop at its nearest limit instead of
// wrapping.
TEST(ConnectionStringTest, DecimalValueTakesLeadingDigitsAfterBlanksAndSign) {
    const std::pair<const char*, int> cases[] = {
        {"38400", 38400},
        {"  12x", 12},
        {"-5", -5},
        {"+7", 7},
        {"", 0},
        {"abc", 0},
        {"- 5", 0},
        {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN},
    };
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(DecimalValue(text), value) << text;
    }
}

// A pseudo-terminal listed in the port catalog, so that "COM:<n>" can reach it.
struct CatalogPty {
    // The order of these members matters: entry is initialised from pty's path and number from
    // entry, and members are initialised in the order they are declared.
    testsupport::PtyPair pty;
    linktest::CatalogEntry entry{pty.SlavePath()};
    int number = entry.Number();
};

TEST(ConnectionStringTest, ComFormsOpenTheCatalogPortAtTheGivenOrDefaultRate) {
    CatalogPty port;
    ASSERT_GT(port.number, 0);
    const std::string n = std::to_string(port.number);
    const std::pair<std::string, int> cases[] = {
        {"COM:" + n + ":9600", 9600},
        {"COM:" + n, 38400},  // baud rate 0 becomes the serial transport's default
        {"COM:" + n + ":19200 whatever follows", 19200},
    };
    for (const auto& [connection, baud] : cases) {
        SCOPED_TRACE(connection);
        // The capture is in place before the open, since the message checked below is logged while
        // the port opens.
        LogCapture log;
        CSerial serial;
        ASSERT_TRUE(serial.OpenConnection(connection));
        EXPECT_EQ(serial.GetLinkType(), 1);
        EXPECT_EQ(serial.GetPortNumber(), port.number);
        EXPECT_TRUE(log.Contains("COM port " + port.pty.SlavePath() + " opened at " +
                                 std::to_string(baud) + " baud.\r\n"));
    }
}

// The wrong-kind COM and USB rows carry the number of a listed port, so it is the kind, compared
// with case, that makes them fail and not an absent port.
TEST(ConnectionStringTest, MalformedOrUnknownKindsOpenNothing) {
    CatalogPty port;
    const std::string n = std::to_string(port.number);
    const std::vector<std::string> connections = {
        "COM", "", ":::", "com:" + n + ":9600", "tcp:127.0.0.1:80", "USB:" + n + ":9600"};
    for (const std::string& connection : connections) {
        SCOPED_TRACE(connection);
        CSerial serial;
        EXPECT_FALSE(serial.OpenConnection(connection));
        EXPECT_FALSE(serial.IsOpen());
        EXPECT_EQ(serial.GetLinkType(), 0);  // no transport was created
    }
}

TEST(ConnectionStringTest, TcpFormOpensANetworkLinkToTheHost) {
    TcpListener listener;
    ASSERT_TRUE(listener.IsValid());
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        CSerial serial;
        ASSERT_TRUE(
            serial.OpenConnection("TCP:" + host + ":" + std::to_string(listener.Port()) + " x"));
        EXPECT_EQ(serial.GetLinkType(), 2);
        // The listener must see the connection arrive within the timeout, which shows that the
        // open reached the host and did not merely report success.
        EXPECT_TRUE(listener.Accept(2000));
    }
}

}  // namespace
