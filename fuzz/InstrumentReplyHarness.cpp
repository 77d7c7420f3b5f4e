// The instrument_reply harness (framing in InstrumentReplyHarness.h).
//
// Waits in the code under test, and how the harness keeps them short without changing
// that code:
// - The line reader waits for what remains of its time-out when a read brings nothing.
//   Fed from the chunks it runs with no time-out, so an empty read ends the line at once.
// - CInstrument waits up to 500 ms for a reply line to end with its carriage return. The
//   peer ends every chunk that has none with one, so the line is the same text the
//   time-out would have cut off, without the wait; after the chunks it answers every
//   query with an empty line instead of going away, since a link closed under a query
//   would make that query sit out its whole time-out.
// - The first read after each query nearly always comes before the peer's thread has
//   answered, and the line reader waits for the answer: an identification costs a
//   thread hand-over per query, which is why it runs only for inputs that ask for it
//   (header bit 6).

#include "fuzz/InstrumentReplyHarness.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "fuzz/ReplyPeer.h"
#include "link/Instrument.h"
#include "link/LineRule.h"
#include "update/BuiltInFirmware.h"
#include "update/UpdateSequence.h"

namespace instrumentreplyfuzz {

namespace {

using fuzzsupport::FramedInput;
using fuzzsupport::PeerReply;
using fuzzsupport::ReplyPeer;

constexpr size_t kHeaderBytes = 1;
constexpr uint8_t kChunkSizeMask = 0x0F;
constexpr uint8_t kLfEndsLine = 0x10;
constexpr uint8_t kForce = 0x20;
constexpr uint8_t kIdentify = 0x40;

constexpr int kBaud = 38400;
// The update sequence's wait for each reply.
constexpr int kReplyTimeoutMs = 500;
// The read of the build reply's number: after its first character, at most this many.
constexpr size_t kBuildDigits = 99;
// The one model and the one flash layout the updater may program; anything else must be
// refused, since the wrong firmware leaves the unit unusable.
constexpr std::string_view kServedModelPrefix = "6800";
constexpr std::string_view kServedFlashType = "1,0,0,0";

constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';

std::string WithoutLineFeeds(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), kLineFeed), text.end());
    return text;
}

// Hands out the chunks as a transport's reads would: one chunk per read, at most the
// size asked for at a time, an empty chunk as a read that brought nothing. Remembers
// what it handed out since the last TakeGiven and where the last read's bytes start.
class ChunkFeed {
public:
    explicit ChunkFeed(const std::vector<std::string>& chunks) : m_chunks(chunks) {}

    int Read(char* buffer, int size) {
        if (m_chunk >= m_chunks.size()) {
            return 0;
        }
        const std::string& chunk = m_chunks[m_chunk];
        size_t count = std::min(chunk.size() - m_offset, static_cast<size_t>(size));
        std::copy_n(chunk.data() + m_offset, count, buffer);
        m_lastReadStart = m_given.size();
        m_given.append(chunk, m_offset, count);
        m_offset += count;
        if (m_offset == chunk.size()) {
            ++m_chunk;
            m_offset = 0;
        }
        return static_cast<int>(count);
    }
    bool Exhausted() const { return m_chunk >= m_chunks.size(); }
    size_t LastReadStart() const { return m_lastReadStart; }
    std::string TakeGiven() {
        m_lastReadStart = 0;
        return std::exchange(m_given, {});
    }

private:
    const std::vector<std::string>& m_chunks;
    size_t m_chunk = 0;
    size_t m_offset = 0;
    std::string m_given;
    size_t m_lastReadStart = 0;
};

// A line is what came before its terminator, line feeds dropped; the reader stops
// reading once a read brought the terminator, so the next line's bytes stay unread.
std::string CheckLine(const std::string& line, const std::string& given, size_t lastReadStart,
                      bool lfEndsLine) {
    size_t end = given.find_first_of(lfEndsLine ? "\r\n" : "\r");
    if (line != WithoutLineFeeds(given.substr(0, end))) {
        return "ReadLineByRule returned other text than came before the line's end";
    }
    if (end != std::string::npos && end < lastReadStart) {
        return "ReadLineByRule read on past the end of its line";
    }
    return {};
}

std::string CheckLineReader(const FramedInput& input) {
    uint8_t settings = input.header[0];
    int chunkSize = (settings & kChunkSizeMask) + 1;
    bool lfEndsLine = (settings & kLfEndsLine) != 0;
    ChunkFeed feed(input.chunks);
    ChunkReader read = [&feed](char* buffer, int size, int /*waitMs*/) {
        return feed.Read(buffer, size);
    };
    while (!feed.Exhausted()) {
        std::string line = ReadLineByRule(read, chunkSize, lfEndsLine, 0);
        size_t lastReadStart = feed.LastReadStart();
        std::string broken = CheckLine(line, feed.TakeGiven(), lastReadStart, lfEndsLine);
        if (!broken.empty()) {
            return broken;
        }
    }
    return {};
}

// "B614" gives 614: a build reply whose characters after the first are all digits is
// that number, or the largest int when it is larger.
std::string CheckBuildNumber(const std::string& reply) {
    int build = BuildNumberFromReply(reply);
    std::string digits = reply.size() > 1 ? reply.substr(1, kBuildDigits) : std::string();
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return {};
    }
    long long value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    int expected = error == std::errc() && value <= INT_MAX ? static_cast<int>(value) : INT_MAX;
    if (build != expected) {
        return "BuildNumberFromReply read " + std::to_string(build) + " from \"" + reply + "\"";
    }
    return {};
}

// The three replies that the update sequence judges an identified unit by.
struct JudgedReplies {
    std::string model;
    std::string flashType;
    std::string build;
};

InstrumentVerdict Judge(const JudgedReplies& replies, bool force) {
    BuildRule rule;
    rule.firmwareBuild = FIRMWARE_BUILD;
    rule.force = force;
    return JudgeInstrument(replies.model, replies.flashType, replies.build, rule);
}

// The verdict's promises: a rejection exactly when not accepted, only the one model and
// flash layout accepted, the build as BuildNumberFromReply reads it, and programming
// only for an accepted unit, always when forced.
std::string CheckVerdict(const InstrumentVerdict& verdict, const JudgedReplies& replies,
                         bool force) {
    if (verdict.accepted == !verdict.rejection.empty()) {
        return "JudgeInstrument's acceptance and rejection message disagree";
    }
    if (verdict.accepted &&
        (!replies.model.starts_with(kServedModelPrefix) || replies.flashType != kServedFlashType)) {
        return "JudgeInstrument accepted the model \"" + replies.model +
               "\" with the flash type \"" + replies.flashType + "\"";
    }
    if (verdict.build != BuildNumberFromReply(replies.build)) {
        return "JudgeInstrument's build differs from BuildNumberFromReply's";
    }
    if (verdict.wouldProgram != (verdict.accepted && (force || verdict.build < FIRMWARE_BUILD))) {
        return "JudgeInstrument would program a unit it must leave alone, or the reverse";
    }
    return {};
}

// Each chunk is judged as a model, with the next two as its flash type and build replies
// (empty past the end).
std::string CheckReplyTests(const FramedInput& input) {
    const std::vector<std::string>& chunks = input.chunks;
    bool force = (input.header[0] & kForce) != 0;
    auto chunkOrEmpty = [&chunks](size_t i) {
        return i < chunks.size() ? chunks[i] : std::string();
    };
    for (size_t i = 0; i < chunks.size(); ++i) {
        std::string broken = CheckBuildNumber(chunks[i]);
        if (broken.empty()) {
            JudgedReplies replies{chunks[i], chunkOrEmpty(i + 1), chunkOrEmpty(i + 2)};
            broken = CheckVerdict(Judge(replies, force), replies, force);
        }
        if (!broken.empty()) {
            return broken;
        }
    }
    return {};
}

// What the instrument's peer answered to each query, as the line the host should read.
// Identify asks every query again when the answers disagree with the identification, so
// the line the host keeps is the last one sent for its query.
struct QueryRecord {
    std::vector<std::pair<std::string, std::string>> answers;

    const std::string* LineFor(const std::string& query) const {
        for (auto it = answers.rbegin(); it != answers.rend(); ++it) {
            if (it->first == query) {
                return &it->second;
            }
        }
        return nullptr;
    }
};

// Answers each query (a line with a question mark) with the next chunk, ended with a
// carriage return when it has none; commands without one get no answer.
class InstrumentPeer {
public:
    InstrumentPeer(const std::vector<std::string>& chunks, QueryRecord& record)
        : m_chunks(chunks), m_record(record) {}

    PeerReply operator()(const std::string& line) {
        if (line.find('?') == std::string::npos) {
            return {};
        }
        std::string answer = m_next < m_chunks.size() ? m_chunks[m_next++] : std::string();
        size_t end = answer.find(kCarriageReturn);
        if (end == std::string::npos) {
            end = answer.size();
            answer.push_back(kCarriageReturn);
        }
        m_record.answers.emplace_back(line, WithoutLineFeeds(answer.substr(0, end)));
        return {PeerReply::Kind::Answer, answer};
    }

private:
    const std::vector<std::string>& m_chunks;
    QueryRecord& m_record;
    size_t m_next = 0;
};

// The queries whose replies Identify keeps, and where it keeps them.
struct KeptText {
    const char* query;
    std::string CInstrument::*field;
};
constexpr KeptText kKeptTexts[] = {
    {"SN?\n", &CInstrument::m_strSerialNumber}, {"MODEL?\n", &CInstrument::m_strModel},
    {"VER?\n", &CInstrument::m_strVersion},     {"BUILD?\n", &CInstrument::m_strBuild},
    {"CALDATE?\n", &CInstrument::m_strCalDate},
};
// The update sequence's queries after the identification: an error left from before is
// cleared, then the flash type is asked for.
constexpr const char* kClearErrorQuery = "\nERR?\n";
constexpr const char* kFlashTypeQuery = "\nFLASHTYPE?;ERR?\n";
constexpr const char* kFlashTypeLine = "FLASHTYPE?;ERR?\n";

// Every text the identification keeps is the line the peer sent for its query, cut to
// the length the link keeps.
std::string CheckKeptTexts(const CInstrument& instrument, const QueryRecord& record) {
    for (const KeptText& kept : kKeptTexts) {
        const std::string* sent = record.LineFor(kept.query);
        if (sent == nullptr || instrument.*kept.field != CapReplyText(*sent)) {
            return std::string("Identify kept other text than the instrument sent for ") +
                   kept.query;
        }
    }
    return {};
}

void CheckIdentification(const FramedInput& input, RunReport& report) {
    QueryRecord record;
    ReplyPeer peer;
    if (!peer.IsValid()) {
        report.broken = "no pseudo-terminal could be opened";
        return;
    }
    CInstrument instrument;
    if (!instrument.OpenDevice(peer.SlavePath(), kBaud, false)) {
        report.broken = "the pseudo-terminal's slave did not open";
        return;
    }
    peer.Start(InstrumentPeer(input.chunks, record));
    report.identified = instrument.Identify();
    std::string flashType;
    if (report.identified) {
        instrument.Query(kClearErrorQuery, kReplyTimeoutMs);
        flashType = instrument.Query(kFlashTypeQuery, kReplyTimeoutMs);
    }
    instrument.Close();
    peer.Join();
    if (!report.identified) {
        if (record.LineFor(kKeptTexts[0].query) != nullptr) {
            report.broken = "Identify asked for the serial number of an instrument it did not know";
        }
        return;
    }
    report.broken = CheckKeptTexts(instrument, record);
    const std::string* sentFlashType = record.LineFor(kFlashTypeLine);
    if (report.broken.empty() &&
        (sentFlashType == nullptr || flashType != CapReplyText(*sentFlashType))) {
        report.broken = "Query returned other text than the instrument sent for the flash type";
    }
    bool force = (input.header[0] & kForce) != 0;
    JudgedReplies replies{instrument.m_strModel, flashType, instrument.m_strBuild};
    report.verdict = Judge(replies, force);
    if (report.broken.empty()) {
        report.broken = CheckVerdict(report.verdict, replies, force);
    }
}

}  // namespace

RunReport Run(const uint8_t* data, size_t size) {
    RunReport report;
    FramedInput input;
    if (!fuzzsupport::SplitFramed(data, size, kHeaderBytes, input)) {
        return report;
    }
    report.broken = CheckLineReader(input);
    if (report.broken.empty()) {
        report.broken = CheckReplyTests(input);
    }
    if (report.broken.empty() && (input.header[0] & kIdentify) != 0) {
        CheckIdentification(input, report);
    }
    return report;
}

std::string FuzzOne(const uint8_t* data, size_t size) {
    return Run(data, size).broken;
}

}  // namespace instrumentreplyfuzz
