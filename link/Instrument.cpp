#include "link/Instrument.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "link/LinkTiming.h"
#include "platform/Deadline.h"

namespace {

constexpr int kIdentifyAttempts = 3;

// Switches off the instrument's interactive terminal echo; its answer is not read.
constexpr const char* kTerminalOff = "\r\nTERMINAL OFF\r\n";
constexpr const char* kIdentifyQuery = "*IDN?\r\n";

// The makers whose instruments of this family are accepted, matched case-sensitively
// over the whole name at the start of the identification reply. Which model of theirs
// is served is the discovery's verdict (update/ServedModel.h).
constexpr std::array<std::string_view, 3> kMakerNames = {"Zanfer", "Oculimbra", "Tremvik"};

// The descriptive queries, in the order they are asked, and where each reply is kept.
struct Description {
    const char* query;
    std::string CInstrument::*field;
};
constexpr Description kDescriptions[] = {
    {"SN?\n", &CInstrument::m_strSerialNumber}, {"MODEL?\n", &CInstrument::m_strModel},
    {"VER?\n", &CInstrument::m_strVersion},     {"BUILD?\n", &CInstrument::m_strBuild},
    {"CALDATE?\n", &CInstrument::m_strCalDate},
};

bool NamesKnownMaker(const std::string& reply) {
    for (std::string_view name : kMakerNames) {
        if (reply.starts_with(name)) {
            return true;
        }
    }
    return false;
}

std::string_view Trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::vector<std::string_view> Fields(std::string_view text) {
    std::vector<std::string_view> fields;
    for (;;) {
        std::size_t comma = text.find(',');
        fields.push_back(Trimmed(text.substr(0, comma)));
        if (comma == std::string_view::npos) {
            return fields;
        }
        text.remove_prefix(comma + 1);
    }
}

}  // namespace

std::string CapReplyText(const std::string& text) {
    if (text.size() <= kMaxReplyText) {
        return text;
    }
    return text.substr(0, kMaxReplyText) + " [cut: " + std::to_string(text.size()) + " bytes]";
}

bool IdentificationAgrees(const std::string& identification, const std::string& model,
                          const std::string& serialNumber, const std::string& version) {
    const std::vector<std::string_view> fields = Fields(identification);
    const std::string* expected[] = {&model, &serialNumber, &version};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        if (i + 1 < fields.size() && fields[i + 1] != *expected[i]) {
            return false;
        }
    }
    return true;
}

CInstrument::~CInstrument() {
    CSerial::Close();
}

bool CInstrument::Open(int port, int baud, bool identify) {
    Close();
    m_bAnsweredLate = false;
    if (!CSerial::Open(port, baud)) {
        return false;
    }
    return identify ? Identify() : true;
}

bool CInstrument::OpenDevice(const std::string& path, int baud, bool identify) {
    Close();
    m_bAnsweredLate = false;
    if (!CSerial::OpenDevice(path, baud)) {
        return false;
    }
    return identify ? Identify() : true;
}

// The purge drops what came before the command: left-over line feeds, unsolicited
// text. A late reply to an earlier command cannot be among it: each query waits for
// its own late reply before it returns.
std::string CInstrument::Query(const char* command, int timeoutMs) {
    return CapReplyText(Exchange(command, timeoutMs, true));
}

std::string CInstrument::Exchange(const char* command, int timeoutMs, bool waitWhenSilent) {
    m_eLastReply = ReplyTiming::None;
    Purge();
    if (WriteString(command) != static_cast<int>(std::strlen(command))) {
        return {};
    }
    const int waitMs = m_bAnsweredLate ? std::max(timeoutMs, kSlowReplyTimeoutMs) : timeoutMs;
    ReplyLine reply = ReadReplyLine(waitMs);
    if (reply.ended) {
        m_eLastReply = ReplyTiming::InTime;
    } else if (!reply.text.empty() || (waitWhenSilent && IsOpen())) {
        bool came = DropLateReply() || !reply.text.empty();
        m_eLastReply = came ? ReplyTiming::Late : ReplyTiming::None;
        m_bAnsweredLate = m_bAnsweredLate || came;
    }
    return reply.text;
}

// Reads on until the late reply's line ends, or until kLateReplySilence passes with
// nothing more, never longer than kLateReplyLimit in all; whether any of it came.
bool CInstrument::DropLateReply() {
    const platform::Deadline limit(kLateReplyLimit);
    bool came = false;
    while (IsOpen()) {
        ReplyLine rest = ReadReplyLine(limit.RemainingMs(kLateReplySilence));
        came = came || rest.ended || !rest.text.empty();
        if (rest.ended || rest.text.empty() || limit.Expired()) {
            break;
        }
    }
    return came;
}

// Whatever the instrument answers is discarded by the next exchange's purge.
bool CInstrument::Send(const char* command) {
    Purge();
    return WriteString(command) == static_cast<int>(std::strlen(command));
}

bool CInstrument::AskIdentification(int timeoutMs, std::string& reply) {
    for (int attempt = 1; attempt <= kIdentifyAttempts; ++attempt) {
        reply = Exchange(kIdentifyQuery, timeoutMs, attempt < kIdentifyAttempts);
        if (NamesKnownMaker(reply)) {
            return true;
        }
    }
    return false;
}

// One pass of the identification's questions, with the replies as they came (uncut,
// so that they are compared whole); false when no reply named a maker.
bool CInstrument::AskAll(int timeoutMs, IdentityReplies& replies) {
    if (!AskIdentification(timeoutMs, replies.identification)) {
        return false;
    }
    replies.inTime = m_eLastReply == ReplyTiming::InTime;
    for (std::size_t i = 0; i < std::size(kDescriptions); ++i) {
        replies.descriptions[i] = Exchange(kDescriptions[i].query, timeoutMs, true);
        replies.inTime = replies.inTime && m_eLastReply != ReplyTiming::Late;
    }
    return true;
}

// Descriptions in the order of kDescriptions: serial number, model, version.
bool CInstrument::IdentityReplies::Agree() const {
    return inTime &&
           IdentificationAgrees(identification, descriptions[1], descriptions[0], descriptions[2]);
}

// A reply that came late, or texts that disagree with the identification, may be
// another question's answer or half of one: the whole identification is asked again,
// with the longer wait, before the instrument is judged.
bool CInstrument::Identify() {
    m_bIdentityAgrees = false;
    Send(kTerminalOff);
    IdentityReplies replies;
    if (!AskAll(kInstrumentReplyTimeoutMs, replies)) {
        return false;
    }
    if (!replies.Agree()) {
        IdentityReplies again;
        if (AskAll(kSlowReplyTimeoutMs, again)) {
            replies = again;
        } else {
            replies.inTime = false;  // the maker named before went unnamed
        }
    }
    m_bIdentityAgrees = replies.Agree();
    m_strIdentification = CapReplyText(replies.identification);
    for (std::size_t i = 0; i < std::size(kDescriptions); ++i) {
        this->*kDescriptions[i].field = CapReplyText(replies.descriptions[i]);
    }
    return true;
}
