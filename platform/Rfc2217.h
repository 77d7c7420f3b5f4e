#pragma once
// The client side of the Telnet Com Port Control Option (RFC 2217) over Telnet (RFC 854)
// in binary mode (RFC 856), as protocol alone: bytes from the server go in, data and the
// bytes to answer with come out, and the frames of the requests are built here. No
// socket, no clock: the network port (NetworkSerialPort) carries the bytes and keeps the
// time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>

namespace platform {

// Telnet's command bytes (RFC 854) and the options used here.
namespace telnet {
inline constexpr uint8_t kIac = 255;
inline constexpr uint8_t kDont = 254;
inline constexpr uint8_t kDo = 253;
inline constexpr uint8_t kWont = 252;
inline constexpr uint8_t kWill = 251;
inline constexpr uint8_t kSb = 250;
inline constexpr uint8_t kSe = 240;
inline constexpr uint8_t kOptionBinary = 0;           // RFC 856
inline constexpr uint8_t kOptionSuppressGoAhead = 3;  // RFC 858
inline constexpr uint8_t kOptionComPort = 44;         // RFC 2217
}  // namespace telnet

// The com port commands of RFC 2217, client to server; the server's answer to each is
// the same number plus kComPortServerOffset.
namespace comport {
inline constexpr uint8_t kSetBaudRate = 1;
inline constexpr uint8_t kSetDataSize = 2;
inline constexpr uint8_t kSetParity = 3;
inline constexpr uint8_t kSetStopSize = 4;
inline constexpr uint8_t kSetControl = 5;
inline constexpr uint8_t kNotifyLineState = 6;
inline constexpr uint8_t kNotifyModemState = 7;
inline constexpr uint8_t kFlowControlSuspend = 8;
inline constexpr uint8_t kFlowControlResume = 9;
inline constexpr uint8_t kPurgeData = 12;
inline constexpr uint8_t kServerOffset = 100;

inline constexpr uint8_t kParityNone = 1;
inline constexpr uint8_t kStopBitsOne = 1;
// SET-CONTROL values.
inline constexpr uint8_t kNoFlowControlOutbound = 1;
inline constexpr uint8_t kDtrOn = 8;
inline constexpr uint8_t kDtrOff = 9;
inline constexpr uint8_t kRtsOn = 11;
inline constexpr uint8_t kRtsOff = 12;
inline constexpr uint8_t kNoFlowControlInbound = 14;
// PURGE-DATA values: the server's receive buffer holds what came from the serial line
// for the client, its transmit buffer what the client sent for the line.
inline constexpr uint8_t kPurgeReceive = 1;
inline constexpr uint8_t kPurgeBoth = 3;
}  // namespace comport

// Why a session over RFC 2217 cannot be used; each names what the server refused or did
// not answer.
enum class Rfc2217Error {
    ComPortRefused = 1,
    BinaryRefused,
    NegotiationUnanswered,
    BaudRateRefused,
    DataSizeRefused,
    ParityRefused,
    StopSizeRefused,
    FlowControlRefused,
    SettingUnanswered,
};

const std::error_category& Rfc2217Category();
std::error_code MakeRfc2217Error(Rfc2217Error error);

// The line settings a client asks the server for, each with the server's answer.
enum class ComPortSetting : uint8_t {
    BaudRate,
    DataSize,
    Parity,
    StopSize,
    OutboundFlow,
    InboundFlow,
    Count,
};

class Rfc2217Client {
public:
    // What the client says first: it will send com port commands and binary data, and
    // asks the server to send binary data.
    std::string Greeting();

    // Takes bytes as they came from the server (any split of the stream): the data,
    // IAC IAC taken as one 0xFF, is appended to data; what Telnet asks to be answered is
    // appended to reply, for the caller to send.
    void Receive(const uint8_t* bytes, std::size_t count, std::string& data, std::string& reply);

    // Both sides agreed on the com port option and on binary in both directions.
    bool Negotiated() const;
    // The first option the server refused (an error of Rfc2217Category()); empty while
    // none was.
    std::error_code Refusal() const { return m_refusal; }

    // The data's bytes with each 0xFF doubled.
    static std::string Escape(const void* data, std::size_t count);

    // The frames of the requests. Each setting is noted as asked, and counts as answered
    // once the server's answer has come.
    std::string SetBaudRate(uint32_t baud);
    std::string SetDataSize(uint8_t bits);
    std::string SetParity(uint8_t parity);
    std::string SetStopSize(uint8_t stopBits);
    std::string SetControl(uint8_t value);
    std::string PurgeData(uint8_t which);

    // Settings asked for and not answered yet.
    bool SettingsPending() const;
    // Empty when every setting asked for was answered with the value asked; else the
    // error that names the first one the server set otherwise, or did not answer.
    std::error_code SettingsOutcome() const;

    // The purges the server has confirmed so far.
    unsigned PurgesConfirmed() const { return m_purgesConfirmed; }
    // The server asked the client to stop sending (FLOWCONTROL-SUSPEND) and has not yet
    // let it go on.
    bool SendingSuspended() const { return m_suspended; }
    // The server's last line and modem state notifications, with how many came.
    uint8_t LineState() const { return m_lineState; }
    uint8_t ModemState() const { return m_modemState; }
    unsigned Notifications() const { return m_notifications; }

private:
    // Where each side stands on one option (RFC 1143, without the queue: this client
    // never changes its mind).
    enum class Side : uint8_t { No, WantYes, Yes };
    struct Option {
        Side us = Side::No;   // this client performs the option
        Side him = Side::No;  // the server performs it
    };
    enum class Parse : uint8_t { Data, Iac, Verb, Sub, SubIac };
    struct Asked {
        bool asked = false;
        bool answered = false;
        uint32_t wanted = 0;
        uint32_t got = 0;
    };

    static bool WeMay(uint8_t option);
    static bool HeMay(uint8_t option);
    void Negotiate(uint8_t verb, uint8_t option, std::string& reply);
    void Refused(uint8_t option);
    void SubNegotiation();
    void Answer(ComPortSetting setting, uint32_t value);
    std::string Ask(ComPortSetting setting, uint8_t command, uint32_t value, int width);

    std::array<Option, 256> m_options{};
    Parse m_parse = Parse::Data;
    uint8_t m_verb = 0;
    std::string m_sub;
    std::error_code m_refusal;
    std::array<Asked, static_cast<std::size_t>(ComPortSetting::Count)> m_settings{};
    unsigned m_purgesConfirmed = 0;
    bool m_suspended = false;
    uint8_t m_lineState = 0;
    uint8_t m_modemState = 0;
    unsigned m_notifications = 0;
};

}  // namespace platform
