// Network ports as serial devices: the RFC 2217 client against a small scripted Telnet
// peer on a real loopback socket (what it agrees to, what it refuses, the server's
// notifications in the middle of data, escaping both ways, purges), raw socket ports, and
// the names that lead to them.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/Deadline.h"
#include "platform/NetworkSerialPort.h"
#include "platform/Rfc2217.h"
#include "platform/SerialDevice.h"
#include "tests/link/LinkTestSupport.h"

using platform::MakeRfc2217Error;
using platform::Rfc2217Error;
using platform::SerialDevice;
using platform::SerialFault;

namespace {

std::string Bytes(std::initializer_list<int> values) {
    std::string text;
    for (int value : values) {
        text.push_back(static_cast<char>(value));
    }
    return text;
}

constexpr int kIac = 255;
constexpr int kSb = 250;
constexpr int kSe = 240;
constexpr int kWill = 251;
constexpr int kWont = 252;
constexpr int kDo = 253;
constexpr int kDont = 254;
constexpr int kComPort = 44;

std::string ComPort(int command, std::initializer_list<int> value) {
    std::string frame = Bytes({kIac, kSb, kComPort, command});
    frame += Bytes(value);
    return frame + Bytes({kIac, kSe});
}

// What the client says first, and the settings it asks for at 38400 8N1 without flow
// control, in its order.
const std::string kClientGreeting = Bytes({kIac, kWill, kComPort, kIac, kWill, 0, kIac, kDo, 0});
const std::string kClientSettings = ComPort(1, {0, 0, 0x96, 0}) + ComPort(2, {8}) +
                                    ComPort(3, {1}) + ComPort(4, {1}) + ComPort(5, {1}) +
                                    ComPort(5, {14});
// A server that offers what ser2net offers: go-ahead suppressed both ways, its echo
// (which a data link declines), binary both ways and the com port option.
const std::string kServerHello =
    Bytes({kIac, kWill, 3,   kIac, kDo,  3,     kIac, kWill, 1,   kIac,    kDont,
           1,    kIac,  kDo, 0,    kIac, kWill, 0,    kIac,  kDo, kComPort});
// The server's confirmations of every setting as asked.
const std::string kServerSettings = ComPort(101, {0, 0, 0x96, 0}) + ComPort(102, {8}) +
                                    ComPort(103, {1}) + ComPort(104, {1}) + ComPort(105, {1}) +
                                    ComPort(105, {14});

// One step of the peer: wait until the client has sent `expect` (anywhere in what it
// sent so far), then send `reply`.
struct Step {
    std::string expect;
    std::string reply;
};

// A Telnet server that plays a script on one connection, on its own thread, and keeps
// what the client sent.
class ScriptedPeer {
public:
    explicit ScriptedPeer(std::vector<Step> script) : m_script(std::move(script)) {
        m_thread = std::thread([this] { Play(); });
    }
    ~ScriptedPeer() { Finish(); }

    int Port() const { return m_listener.Port(); }
    std::string Name(const char* scheme = "rfc2217://") const {
        return std::string(scheme) + "127.0.0.1:" + std::to_string(Port());
    }
    // Waits for the script's end, after which the peer hangs up; then what the client
    // sent, and whether every step's expectation was met.
    void Finish() {
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    const std::string& Received() const { return m_received; }
    bool Complete() const { return m_complete; }

private:
    // Longer than the client waits for an answer (kRfc2217AnswerTimeout), so that a
    // step that waits for what never comes keeps a silent server silent to the end.
    bool Await(const std::string& expect) {
        const platform::Deadline until(std::chrono::seconds(6));
        while (m_received.find(expect) == std::string::npos) {
            if (until.Expired()) {
                return false;
            }
            m_received += m_listener.Receive(20);
        }
        return true;
    }
    void Play() {
        if (!m_listener.Accept(10000)) {
            return;
        }
        for (const Step& step : m_script) {
            if (!Await(step.expect) || !m_listener.Send(step.reply)) {
                return;
            }
        }
        m_complete = true;
        // Whatever else the client says before the peer hangs up.
        m_received += m_listener.Receive(200);
        m_listener.ClosePeer();
    }

    linktest::TcpListener m_listener;
    std::vector<Step> m_script;
    std::string m_received;
    bool m_complete = false;
    std::thread m_thread;
};

// Everything that comes within the time, in reads of the device.
std::string ReadFor(SerialDevice& device, std::size_t wanted, int timeoutMs) {
    std::string got;
    const platform::Deadline until(std::chrono::milliseconds{timeoutMs});
    char buffer[64];
    while (got.size() < wanted && !until.Expired()) {
        long n = device.Read(buffer, sizeof buffer, 50);
        if (n < 0) {
            break;
        }
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

}  // namespace

TEST(NetworkPortName, OnlyASchemeAHostAndATcpPortMakeANetworkPort) {
    struct Case {
        const char* name;
        bool valid;
        bool telnet;
        const char* host;
        int port;
    };
    const Case cases[] = {
        {"rfc2217://127.0.0.1:4001", true, true, "127.0.0.1", 4001},
        {"socket://rack-4.lab:2001", true, false, "rack-4.lab", 2001},
        {"rfc2217://host:65535", true, true, "host", 65535},
        {"rfc2217://host:0", false, false, "", 0},
        {"rfc2217://host:65536", false, false, "", 0},
        {"rfc2217://host", false, false, "", 0},
        {"rfc2217://:4001", false, false, "", 0},
        {"rfc2217://host:40x1", false, false, "", 0},
        {"rfc2217://host:4001/", false, false, "", 0},
        {"socket://a:b:4001", false, false, "", 0},
        {"telnet://host:23", false, false, "", 0},
        {"/dev/ttyUSB0", false, false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::NetworkPortAddress address;
        ASSERT_EQ(platform::ParseNetworkPortName(c.name, address), c.valid);
        if (c.valid) {
            EXPECT_EQ(address.telnet, c.telnet);
            EXPECT_EQ(address.host, c.host);
            EXPECT_EQ(address.port, c.port);
        }
    }
}

// Whatever the split of the stream, the data comes out the same, the server's commands
// never among it.
TEST(Rfc2217Client, TheStreamReadsTheSameHoweverItIsSplit) {
    const std::string stream = kServerHello + "ab" + ComPort(107, {0x30}) + "c" +
                               Bytes({kIac, kIac}) + "d" + ComPort(106, {0x60}) +
                               Bytes({kIac, 241}) + "e";
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, stream.size()}) {
        SCOPED_TRACE(piece);
        platform::Rfc2217Client client;
        client.Greeting();
        std::string data;
        std::string reply;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            std::string chunk = stream.substr(at, piece);
            client.Receive(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size(), data,
                           reply);
        }
        EXPECT_EQ(data,
                  "abc\xff"
                  "de");
        EXPECT_TRUE(client.Negotiated());
        EXPECT_EQ(client.Notifications(), 2u);
        EXPECT_EQ(client.ModemState(), 0x30);
        EXPECT_EQ(client.LineState(), 0x60);
        // Go-ahead suppression taken both ways, the server's echo declined, nothing
        // answered twice.
        EXPECT_EQ(reply, Bytes({kIac, kDo, 3, kIac, kWill, 3, kIac, kDont, 1}));
    }
}

TEST(Rfc2217Negotiation, WhatTheServerRefusesIsNamed) {
    struct Case {
        const char* name;
        std::vector<Step> script;
        bool opens;
        std::error_code error;  // of the open, or else of the settings
    };
    const std::error_code none;
    const Case cases[] = {
        {"a server that agrees to everything",
         {{kClientGreeting, kServerHello}, {kClientSettings, kServerSettings}},
         true,
         none},
        {"no com port option",
         {{kClientGreeting, Bytes({kIac, kDo, 0, kIac, kWill, 0, kIac, kDont, kComPort})}},
         false,
         MakeRfc2217Error(Rfc2217Error::ComPortRefused)},
        {"no binary mode from the server",
         {{kClientGreeting, Bytes({kIac, kDo, kComPort, kIac, kDo, 0, kIac, kWont, 0})}},
         false,
         MakeRfc2217Error(Rfc2217Error::BinaryRefused)},
        {"another baud rate",
         {{kClientGreeting, kServerHello},
          {kClientSettings, ComPort(101, {0, 0, 0x25, 0x80}) + kServerSettings.substr(10)}},
         true,
         MakeRfc2217Error(Rfc2217Error::BaudRateRefused)},
        {"even parity kept",
         {{kClientGreeting, kServerHello},
          {kClientSettings, ComPort(101, {0, 0, 0x96, 0}) + ComPort(102, {8}) + ComPort(103, {3}) +
                                ComPort(104, {1}) + ComPort(105, {1}) + ComPort(105, {14})}},
         true,
         MakeRfc2217Error(Rfc2217Error::ParityRefused)},
        {"hardware flow control kept",
         {{kClientGreeting, kServerHello},
          {kClientSettings, ComPort(101, {0, 0, 0x96, 0}) + ComPort(102, {8}) + ComPort(103, {1}) +
                                ComPort(104, {1}) + ComPort(105, {3}) + ComPort(105, {14})}},
         true,
         MakeRfc2217Error(Rfc2217Error::FlowControlRefused)},
        {"a server that never answers the negotiation",
         {{kClientGreeting, ""}, {"never sent", ""}},
         false,
         MakeRfc2217Error(Rfc2217Error::NegotiationUnanswered)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(c.script);
        SerialDevice device;
        const bool opened = device.Open(peer.Name());
        ASSERT_EQ(opened, c.opens) << device.LastError().code.message();
        if (opened) {
            EXPECT_TRUE(device.IsNetworkPort());
            EXPECT_EQ(device.Configure(38400), !c.error);
        }
        EXPECT_EQ(device.LastError().code, c.error) << device.LastError().code.message();
        if (c.error) {
            EXPECT_EQ(device.LastError().fault, SerialFault::Other);
        }
        device.Close();
        peer.Finish();
        EXPECT_EQ(peer.Received().substr(0, kClientGreeting.size()), kClientGreeting);
    }
}

// A fixture for a session past its negotiation: the peer agrees, then plays the rest.
class Rfc2217Session : public ::testing::Test {
protected:
    std::unique_ptr<ScriptedPeer> Open(std::vector<Step> rest) {
        std::vector<Step> script = {{kClientGreeting, kServerHello}};
        script.insert(script.end(), rest.begin(), rest.end());
        auto peer = std::make_unique<ScriptedPeer>(std::move(script));
        EXPECT_TRUE(m_device.Open(peer->Name())) << m_device.LastError().code.message();
        return peer;
    }
    SerialDevice m_device;
};

TEST_F(Rfc2217Session, NotificationsInTheMiddleOfDataStayOutOfIt) {
    const std::string marker = "go";
    auto peer = Open({{marker, "OK" + ComPort(107, {0xB0}) +
                                   "\xff\xff"
                                   "1" +
                                   ComPort(106, {0x10}) + "\r\n"}});
    ASSERT_EQ(m_device.Write(marker.data(), marker.size(), 1000), 2);
    EXPECT_EQ(ReadFor(m_device, 6, 5000),
              "OK\xff"
              "1\r\n");
    EXPECT_EQ(m_device.BytesWaiting(), 0);
}

TEST_F(Rfc2217Session, DataBytesOf0xFFAreDoubledOnTheWayOut) {
    const std::string data =
        "a\xff\xff"
        "b";
    auto peer =
        Open({{"a\xff\xff\xff\xff"
               "b",
               "done"}});
    ASSERT_EQ(m_device.Write(data.data(), data.size(), 1000), 4);
    EXPECT_EQ(ReadFor(m_device, 4, 5000), "done");
    m_device.Close();
    peer->Finish();
    EXPECT_TRUE(peer->Complete());
}

TEST_F(Rfc2217Session, AModemLineGoesToTheServerAsASetControl) {
    auto peer = Open({{ComPort(5, {9}) + ComPort(5, {11}), "ok"}});
    EXPECT_TRUE(m_device.SetDtr(false));
    EXPECT_TRUE(m_device.SetRts(true));
    EXPECT_EQ(ReadFor(m_device, 2, 5000), "ok");
}

// What the server sent before it took the purge is dropped as it comes; what follows its
// confirmation is data again.
TEST_F(Rfc2217Session, APurgeDropsWhatCameBeforeTheServersConfirmation) {
    auto peer =
        Open({{"x", "stale answer"}, {ComPort(12, {1}), "late" + ComPort(112, {1}) + "new"}});
    ASSERT_EQ(m_device.Write("x", 1, 1000), 1);
    ASSERT_EQ(ReadFor(m_device, 1, 5000).substr(0, 1), "s");
    EXPECT_TRUE(m_device.PurgeInput());
    EXPECT_EQ(ReadFor(m_device, 3, 5000), "new");
}

TEST_F(Rfc2217Session, AServerThatGoesAwayLeavesTheDeviceGone) {
    auto peer = Open({{"x", "bye"}});
    ASSERT_EQ(m_device.Write("x", 1, 1000), 1);
    peer->Finish();  // the peer closes once its script is played
    EXPECT_EQ(ReadFor(m_device, 100, 5000), "bye");
    char byte = 0;
    EXPECT_EQ(m_device.Read(&byte, 1, 1000), -1);
    EXPECT_TRUE(m_device.Gone());
    EXPECT_EQ(m_device.LastError().fault, SerialFault::Gone);
}

// A raw port carries every byte as it is and sets nothing on the server.
TEST(SocketPort, BytesPassUnchangedAndNothingIsNegotiated) {
    const std::string data = Bytes({kIac, kDo, kComPort, 0, 'z'});
    ScriptedPeer peer({{data, data}});
    SerialDevice device;
    ASSERT_TRUE(device.Open(peer.Name("socket://"))) << device.LastError().code.message();
    EXPECT_TRUE(device.Configure(38400));
    EXPECT_TRUE(device.SetDtr(false));
    ASSERT_EQ(device.Write(data.data(), data.size(), 1000), static_cast<long>(data.size()));
    EXPECT_EQ(ReadFor(device, data.size(), 5000), data);
    device.Close();
    peer.Finish();
    EXPECT_EQ(peer.Received(), data);
}

TEST(NetworkPort, APortWhereNothingListensDoesNotOpen) {
    int port = 0;
    {
        linktest::TcpListener closed;  // a free port, closed again
        port = closed.Port();
    }
    for (const char* scheme : {"rfc2217://", "socket://"}) {
        SerialDevice device;
        EXPECT_FALSE(device.Open(std::string(scheme) + "127.0.0.1:" + std::to_string(port)));
        EXPECT_EQ(device.LastError().code, std::errc::connection_refused)
            << device.LastError().code.message();
        EXPECT_FALSE(device.IsOpen());
    }
}

// A listener whose queue is full drops new connection requests, as a host that does not
// answer does: the open gives up at its connect time-out.
TEST(NetworkPort, AHostThatDoesNotAnswerTimesOut) {
    linktest::TcpListener listener(0);
    std::vector<platform::TcpSocket> fillers(3);
    for (platform::TcpSocket& filler : fillers) {
        filler.Create();
        filler.Connect("127.0.0.1", listener.Port());
    }
    SerialDevice device;
    EXPECT_FALSE(device.Open("socket://127.0.0.1:" + std::to_string(listener.Port())));
    EXPECT_EQ(device.LastError().code, std::errc::timed_out) << device.LastError().code.message();
}
