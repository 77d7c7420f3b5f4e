/*
 * Turns the bytes of a Telnet server into data, replies and state, and builds the frames that ask
 * it for line settings. Receive runs a state machine byte by byte: option requests go to
 * Negotiate, completed subnegotiations to SubNegotiation, which hands the setting answers to
 * Answer. The setters go through Ask, which notes the wanted value in m_settings; Answer adds what
 * the server reports, and SettingsPending and SettingsOutcome judge by the two. Nothing is sent
 * from here: the caller has to send the returned frames and the reply text.
 */
#include "platform/Rfc2217.h"

namespace platform {
namespace {

using namespace telnet;

class Rfc2217ErrorCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "rfc2217"; }
    std::string message(int value) const override {
        switch (static_cast<Rfc2217Error>(value)) {
            case Rfc2217Error::ComPortRefused:
                return "the server refused the com port control option (RFC 2217); is the port "
                       "a telnet(rfc2217) one?";
            case Rfc2217Error::BinaryRefused:
                return "the server refused Telnet binary mode, which 8-bit data needs";
            case Rfc2217Error::NegotiationUnanswered:
                return "the server did not answer the Telnet negotiation of the com port "
                       "control option";
            case Rfc2217Error::BaudRateRefused:
                return "the server refused the baud rate";
            case Rfc2217Error::DataSizeRefused:
                return "the server refused 8 data bits";
            case Rfc2217Error::ParityRefused:
                return "the server refused parity none";
            case Rfc2217Error::StopSizeRefused:
                return "the server refused one stop bit";
            case Rfc2217Error::FlowControlRefused:
                return "the server refused to turn flow control off";
            case Rfc2217Error::SettingUnanswered:
                return "the server did not confirm the line settings";
        }
        // An error_code can carry any int, so a value outside the enum still gets a text.
        return "com port control error " + std::to_string(value);
    }
};

constexpr std::size_t Index(ComPortSetting setting) {
    return static_cast<std::size_t>(setting);
}

// What the server setting otherwise than asked means, setting by setting.
constexpr Rfc2217Error kRefusalOf[] = {
    Rfc2217Error::BaudRateRefused,    Rfc2217Error::DataSizeRefused,
    Rfc2217Error::ParityRefused,      Rfc2217Error::StopSizeRefused,
    Rfc2217Error::FlowControlRefused, Rfc2217Error::FlowControlRefused,
};
// SettingsOutcome indexes the table by setting, so a setting added without its entry stops the
// build.
static_assert(std::size(kRefusalOf) == Index(ComPortSetting::Count));

// Which setting a SET-CONTROL value answers: the flow control of each direction; the
// modem lines and the break state are answered too, but nothing waits for those.
bool ControlSetting(uint32_t value, ComPortSetting& setting) {
    switch (value) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 17:
        case 19:
            setting = ComPortSetting::OutboundFlow;
            return true;
        case 13:
        case 14:
        case 15:
        case 16:
        case 18:
            setting = ComPortSetting::InboundFlow;
            return true;
        default:
            // The setting is left untouched here, so callers may use it only after a true result.
            return false;
    }
}

// Takes all bytes from the given position to the end: 00 00 25 80 gives 0x2580, which is 9600, and
// no bytes give 0. The cast to uint8_t keeps a char above 127 from being sign-extended into the
// higher bits.
uint32_t BigEndian(const std::string& bytes, std::size_t from) {
    uint32_t value = 0;
    for (std::size_t i = from; i < bytes.size(); ++i) {
        value = (value << 8) | static_cast<uint8_t>(bytes[i]);
    }
    return value;
}

void Put(std::string& out, uint8_t byte) {
    out.push_back(static_cast<char>(byte));
}

void PutVerb(std::string& out, uint8_t verb, uint8_t option) {
    Put(out, kIac);
    Put(out, verb);
    Put(out, option);
}

}  // namespace

const std::error_category& Rfc2217Category() {
    // A single instance, because error codes compare their categories by address.
    static const Rfc2217ErrorCategory kCategory;
    return kCategory;
}

std::error_code MakeRfc2217Error(Rfc2217Error error) {
    return {static_cast<int>(error), Rfc2217Category()};
}

// Each request is noted as WantYes, so that Negotiate takes the server's agreement as the answer
// and does not reply to it again.
std::string Rfc2217Client::Greeting() {
    std::string out;
    m_options[kOptionComPort].us = Side::WantYes;
    m_options[kOptionBinary].us = Side::WantYes;
    m_options[kOptionBinary].him = Side::WantYes;
    PutVerb(out, kWill, kOptionComPort);
    PutVerb(out, kWill, kOptionBinary);
    PutVerb(out, kDo, kOptionBinary);
    return out;
}

bool Rfc2217Client::Negotiated() const {
    return m_options[kOptionComPort].us == Side::Yes && m_options[kOptionBinary].us == Side::Yes &&
           m_options[kOptionBinary].him == Side::Yes;
}

// The client sends com port commands and binary data; suppressing go-ahead (which a
// Telnet server commonly offers) changes nothing on a data link.
bool Rfc2217Client::WeMay(uint8_t option) {
    return option == kOptionComPort || option == kOptionBinary || option == kOptionSuppressGoAhead;
}

// The com port option is left out: a server that offers to perform it itself (WILL 44) is told
// DONT 44.
bool Rfc2217Client::HeMay(uint8_t option) {
    return option == kOptionBinary || option == kOptionSuppressGoAhead;
}

void Rfc2217Client::Refused(uint8_t option) {
    if (m_refusal) {
        return;
    }
    if (option == kOptionComPort) {
        m_refusal = MakeRfc2217Error(Rfc2217Error::ComPortRefused);
    } else if (option == kOptionBinary) {
        m_refusal = MakeRfc2217Error(Rfc2217Error::BinaryRefused);
    }
}

// RFC 854's rule against loops: a request for the state an option is already in is not
// answered; an option this client does not know is declined once per request.
void Rfc2217Client::Negotiate(uint8_t verb, uint8_t option, std::string& reply) {
    // The table has 256 entries, so every option byte is a valid index.
    Option& state = m_options[option];
    // DO and DONT are about what this client performs, WILL and WONT about what the server
    // performs. That choice picks the state, the permission and the pair of verbs to answer with.
    const bool asksUs = verb == kDo || verb == kDont;
    const bool yes = verb == kDo || verb == kWill;
    Side& side = asksUs ? state.us : state.him;
    const bool allowed = asksUs ? WeMay(option) : HeMay(option);
    const uint8_t agree = asksUs ? kWill : kDo;
    const uint8_t decline = asksUs ? kWont : kDont;
    if (yes) {
        if (!allowed) {
            PutVerb(reply, decline, option);
        } else if (side == Side::No) {
            side = Side::Yes;
            PutVerb(reply, agree, option);
        } else {
            // Either the answer to Greeting or a repeat of what is agreed, so no reply goes out.
            // After Greeting, DO 44 moves the state from WantYes to Yes in silence, while an
            // unasked DO 3 starts from No and is answered with WILL 3.
            side = Side::Yes;
        }
        return;
    }
    // Ending an agreed option has to be confirmed: DONT 0 gets WONT 0, and Negotiated() turns
    // false without a refusal being noted. In state No the request changes nothing and gets no
    // answer.
    if (side == Side::Yes) {
        PutVerb(reply, decline, option);
    } else if (side == Side::WantYes) {
        // Only Greeting sets WantYes, so what is refused here is one of its requests.
        Refused(option);
    }
    side = Side::No;
}

// The parse state, the pending verb and the collected subnegotiation are members, so a sequence
// may be cut anywhere between calls: FF at the end of one call and FD 2C at the start of the next
// still make DO 44.
void Rfc2217Client::Receive(const uint8_t* bytes, std::size_t count, std::string& data,
                            std::string& reply) {
    for (std::size_t i = 0; i < count; ++i) {
        const uint8_t byte = bytes[i];
        switch (m_parse) {
            case Parse::Data:
                if (byte == kIac) {
                    m_parse = Parse::Iac;
                } else {
                    Put(data, byte);
                }
                break;
            case Parse::Iac:
                if (byte == kIac) {
                    Put(data, byte);
                    // The doubled 0xFF was one data byte; the next byte is plain data again.
                    m_parse = Parse::Data;
                } else if (byte >= kWill && byte <= kDont) {
                    // The four verbs have consecutive codes, 251 to 254. The request is complete
                    // only with the option byte that follows.
                    m_verb = byte;
                    m_parse = Parse::Verb;
                } else if (byte == kSb) {
                    m_sub.clear();
                    m_parse = Parse::Sub;
                } else {
                    m_parse = Parse::Data;  // NOP, GA and the like carry nothing for a link
                }
                break;
            case Parse::Verb:
                Negotiate(m_verb, byte, reply);
                m_parse = Parse::Data;
                break;
            case Parse::Sub:
                if (byte == kIac) {
                    m_parse = Parse::SubIac;
                } else {
                    Put(m_sub, byte);
                }
                break;
            case Parse::SubIac:
                if (byte == kIac) {
                    // A 0xFF inside a value comes doubled as well and is stored once, so that
                    // BigEndian sees the true bytes.
                    Put(m_sub, byte);
                    m_parse = Parse::Sub;
                } else {
                    // Only IAC SE completes the block; another byte after IAC drops it
                    // unprocessed, and reading goes on as data.
                    if (byte == kSe) {
                        SubNegotiation();
                    }
                    m_parse = Parse::Data;
                }
                break;
        }
    }
}

void Rfc2217Client::SubNegotiation() {
    // The option and command bytes must be there; the value may be missing and then reads as 0.
    if (m_sub.size() < 2 || static_cast<uint8_t>(m_sub[0]) != kOptionComPort) {
        return;
    }
    const uint8_t command = static_cast<uint8_t>(m_sub[1]);
    // Codes below the offset are not server answers. Code 101 passes, and 101 - 100 = 1 selects
    // kSetBaudRate below.
    if (command < comport::kServerOffset) {
        return;
    }
    const uint32_t value = BigEndian(m_sub, 2);
    ComPortSetting control = ComPortSetting::Count;
    switch (command - comport::kServerOffset) {
        case comport::kSetBaudRate:
            Answer(ComPortSetting::BaudRate, value);
            break;
        case comport::kSetDataSize:
            Answer(ComPortSetting::DataSize, value);
            break;
        case comport::kSetParity:
            Answer(ComPortSetting::Parity, value);
            break;
        case comport::kSetStopSize:
            Answer(ComPortSetting::StopSize, value);
            break;
        case comport::kSetControl:
            // Count is no valid index into m_settings, so Answer is called only when a flow
            // control setting was found.
            if (ControlSetting(value, control)) {
                Answer(control, value);
            }
            break;
        case comport::kNotifyLineState:
            m_lineState = static_cast<uint8_t>(value);
            // Counts repeats of the same state too, so a caller can tell a fresh notification from
            // an old one.
            ++m_notifications;
            break;
        case comport::kNotifyModemState:
            m_modemState = static_cast<uint8_t>(value);
            ++m_notifications;
            break;
        case comport::kFlowControlSuspend:
            m_suspended = true;
            break;
        case comport::kFlowControlResume:
            m_suspended = false;
            break;
        case comport::kPurgeData:
            ++m_purgesConfirmed;
            break;
        default:
            break;
    }
}

// An answer that comes unasked (a server may tell its settings at the start) is kept
// only for a setting that was asked for.
void Rfc2217Client::Answer(ComPortSetting setting, uint32_t value) {
    Asked& asked = m_settings[Index(setting)];
    if (asked.asked) {
        asked.answered = true;
        // A later answer to the same setting replaces an earlier one, so the last report is what
        // counts.
        asked.got = value;
    }
}

// For data only: frames from ComPortFrame have their value bytes doubled already, and their IAC
// markers would be broken by a second pass.
std::string Rfc2217Client::Escape(const void* data, std::size_t count) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::string out;
    // Leaves room for one 0xFF in 64 bytes, 1041 bytes for 1024 of data; with more of them the
    // string simply grows.
    out.reserve(count + count / 64 + 1);
    for (std::size_t i = 0; i < count; ++i) {
        Put(out, bytes[i]);
        if (bytes[i] == kIac) {
            Put(out, kIac);
        }
    }
    return out;
}

namespace {

// IAC SB COM-PORT-OPTION command value... IAC SE, the value big-endian in width bytes
// with any 0xFF doubled.
std::string ComPortFrame(uint8_t command, uint32_t value, int width) {
    std::string frame;
    Put(frame, kIac);
    Put(frame, kSb);
    Put(frame, kOptionComPort);
    Put(frame, command);
    // Width 4 shifts by 24, 16, 8 and 0. Baud 9600 becomes FF FA 2C 01 00 00 25 80 FF F0.
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) {
        const auto byte = static_cast<uint8_t>(value >> shift);
        Put(frame, byte);
        if (byte == kIac) {
            Put(frame, kIac);
        }
    }
    Put(frame, kIac);
    Put(frame, kSe);
    return frame;
}

}  // namespace

std::string Rfc2217Client::Ask(ComPortSetting setting, uint8_t command, uint32_t value, int width) {
    // Replaces the whole record, including an earlier answer, so the setting is pending again from
    // here on, even before the caller has sent the frame.
    m_settings[Index(setting)] = Asked{true, false, value, 0};
    return ComPortFrame(command, value, width);
}

// Sent in four bytes: 115200 goes out as 00 01 C2 00.
std::string Rfc2217Client::SetBaudRate(uint32_t baud) {
    return Ask(ComPortSetting::BaudRate, comport::kSetBaudRate, baud, 4);
}

std::string Rfc2217Client::SetDataSize(uint8_t bits) {
    return Ask(ComPortSetting::DataSize, comport::kSetDataSize, bits, 1);
}

std::string Rfc2217Client::SetParity(uint8_t parity) {
    return Ask(ComPortSetting::Parity, comport::kSetParity, parity, 1);
}

std::string Rfc2217Client::SetStopSize(uint8_t stopBits) {
    return Ask(ComPortSetting::StopSize, comport::kSetStopSize, stopBits, 1);
}

std::string Rfc2217Client::SetControl(uint8_t value) {
    ComPortSetting setting = ComPortSetting::Count;
    // Values 1 and 14 are noted under separate settings, so neither direction's request overwrites
    // the other. DTR and RTS values such as 8 or 11 are not noted, and SettingsPending never waits
    // for them.
    if (ControlSetting(value, setting)) {
        return Ask(setting, comport::kSetControl, value, 1);
    }
    return ComPortFrame(comport::kSetControl, value, 1);
}

// Not noted in m_settings: the confirmation shows only as a higher PurgesConfirmed().
std::string Rfc2217Client::PurgeData(uint8_t which) {
    return ComPortFrame(comport::kPurgeData, which, 1);
}

bool Rfc2217Client::SettingsPending() const {
    for (const Asked& asked : m_settings) {
        if (asked.asked && !asked.answered) {
            return true;
        }
    }
    return false;
}

// A wrong value is reported before a missing answer, whatever their order. With the baud rate
// unanswered and 7 data bits reported for 8 asked, the result is DataSizeRefused, not
// SettingUnanswered.
std::error_code Rfc2217Client::SettingsOutcome() const {
    for (std::size_t i = 0; i < m_settings.size(); ++i) {
        const Asked& asked = m_settings[i];
        if (asked.asked && asked.answered && asked.got != asked.wanted) {
            return MakeRfc2217Error(kRefusalOf[i]);
        }
    }
    return SettingsPending() ? MakeRfc2217Error(Rfc2217Error::SettingUnanswered)
                             : std::error_code();
}

}  // namespace platform
