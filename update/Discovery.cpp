#include "update/Discovery.h"

#include <climits>
#include <cstdlib>

#include "link/Instrument.h"
#include "link/LinkTiming.h"
#include "update/ServedModel.h"

namespace {

// The first two characters of models of the families that have their own updater.
constexpr const char* kOtherFamilies[] = {"71", "72", "73", "74"};
// The only flash layout the carried firmware is built for.
constexpr const char* kSupportedFlashType = "1,0,0,0";
// The build reply is read from its second character, for at most this many characters.
constexpr std::size_t kMaxBuildCharacters = 99;

// Clears an error the instrument kept from before, so that the flash-type query's own
// error field starts clean. Its reply is not read.
constexpr const char* kClearErrorQuery = "\nERR?\n";
constexpr const char* kFlashTypeQuery = "\nFLASHTYPE?;ERR?\n";
// Leaves an accepted instrument with its error cleared; no reply is read.
constexpr const char* kClearErrorCommand = "ERR?\r\n";

constexpr const char* kOtherFamilyMessage =
    "An Zanfer Instruments controller was detected on this port, but is not supported by "
    "this update program. Please visit the Zanfer Instruments web site and download the "
    "update program specifically for your instrument.";
// Never "another model": the texts it is judged by are the ones that cannot be trusted.
constexpr const char* kSlowOrInconsistentMessage =
    "The instrument answers too slowly or inconsistently: its replies came late, or its "
    "identification did not agree with the serial number, model and version it reported, "
    "even when asked again with more time. It was not judged and nothing was changed on it. "
    "Check the connection (a network serial server or a busy instrument can delay the "
    "replies) and try again.";
constexpr const char* kUnsupportedFirmwareMessage =
    "Your instrument does not support this firmware. Please visit the Zanfer Instruments web "
    "site and download the update program specifically for your instrument.";

std::string NotDetectedMessage() {
    return "A " + std::string(kServedModel) +
           " was not detected. Verify that you are proper connected to the instrument, and "
           "that it is one of these instruments. If you continue to have problems, contact the "
           "factory.";
}

// Left alone: the unit already runs the firmware's build, or a newer one.
OutcomeKind BuildKind(int build, const BuildRule& rule) {
    if (rule.force || !rule.checkBuild || build < rule.firmwareBuild) {
        return OutcomeKind::Ok;
    }
    return build == rule.firmwareBuild ? OutcomeKind::AlreadyCurrent : OutcomeKind::NewerBuild;
}

BuildRule AsItStandsNow(const BuildRule& rule) {
    BuildRule now = rule;
    if (rule.forceSwitch != nullptr) {
        now.force = rule.forceSwitch->load();
    }
    return now;
}

InstrumentIdentity IdentityOf(const CInstrument& instrument) {
    return {instrument.m_strSerialNumber, instrument.m_strModel, instrument.m_strVersion,
            instrument.m_strBuild, instrument.m_strCalDate};
}

InstrumentVerdict SlowOrInconsistentVerdict(const std::string& buildReply) {
    InstrumentVerdict verdict;
    verdict.kind = OutcomeKind::SlowOrInconsistent;
    verdict.build = BuildNumberFromReply(buildReply);
    verdict.rejection = kSlowOrInconsistentMessage;
    return verdict;
}

// The flash type is asked once more when its reply came late: that reply was dropped,
// and the next query waits longer. Whether a reply came in time, or nothing came at all
// (an instrument that does not know the query).
bool AskFlashType(CInstrument& instrument, DiscoveryResult& found) {
    found.flashType = instrument.Query(kFlashTypeQuery, kInstrumentReplyTimeoutMs);
    found.flashTypeAsked = true;
    if (instrument.LastReplyTiming() == CInstrument::ReplyTiming::Late) {
        found.flashType = instrument.Query(kFlashTypeQuery, kInstrumentReplyTimeoutMs);
    }
    return instrument.LastReplyTiming() != CInstrument::ReplyTiming::Late;
}

// The exchanges after the identification. A rejected instrument is left as it is: its
// link closes with the instrument object.
void JudgeOnLink(CInstrument& instrument, const BuildRule& rule, DiscoverySteps& steps,
                 DiscoveryResult& found) {
    const InstrumentIdentity& id = found.identity;
    if (!instrument.IdentityAgrees()) {
        found.verdict = SlowOrInconsistentVerdict(id.build);
        steps.Judged(id, found.verdict);
        return;
    }
    if (!ModelRejection(id.model).empty()) {
        found.verdict = JudgeInstrument(id.model, {}, id.build, rule);
        steps.Judged(id, found.verdict);
        return;
    }
    instrument.Query(kClearErrorQuery, kInstrumentReplyTimeoutMs);
    if (!AskFlashType(instrument, found)) {
        found.verdict = SlowOrInconsistentVerdict(id.build);
        steps.Judged(id, found.verdict);
        return;
    }
    found.verdict = JudgeInstrument(id.model, found.flashType, id.build, AsItStandsNow(rule));
    steps.Judged(id, found.verdict);
    if (found.verdict.accepted) {
        instrument.Send(kClearErrorCommand);
        instrument.Close();
    }
}

}  // namespace

int BuildNumberFromReply(const std::string& buildReply) {
    if (buildReply.size() < 2) {
        return 0;
    }
    std::string digits = buildReply.substr(1, kMaxBuildCharacters);
    long long value = std::strtoll(digits.c_str(), nullptr, 10);
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

std::string ModelRejection(const std::string& model) {
    for (const char* family : kOtherFamilies) {
        if (model.compare(0, 2, family) == 0) {
            return kOtherFamilyMessage;
        }
    }
    // Only its first characters count: a reply that goes on after the served model is
    // served, one that stops short of it is not.
    if (model.compare(0, kServedModel.size(), kServedModel) != 0) {
        return NotDetectedMessage();
    }
    return {};
}

bool FlashTypeSupported(const std::string& flashTypeReply) {
    return flashTypeReply == kSupportedFlashType;
}

InstrumentVerdict JudgeInstrument(const std::string& model, const std::string& flashTypeReply,
                                  const std::string& buildReply, const BuildRule& rule) {
    InstrumentVerdict verdict;
    verdict.build = BuildNumberFromReply(buildReply);
    verdict.rejection = ModelRejection(model);
    if (!verdict.rejection.empty()) {
        verdict.kind = OutcomeKind::RejectedModel;
        return verdict;
    }
    if (!FlashTypeSupported(flashTypeReply)) {
        verdict.rejection = kUnsupportedFirmwareMessage;
        verdict.kind = OutcomeKind::RejectedFlashType;
        return verdict;
    }
    verdict.accepted = true;
    verdict.kind = BuildKind(verdict.build, rule);
    verdict.wouldProgram = verdict.kind == OutcomeKind::Ok;
    return verdict;
}

DiscoveryResult DiscoverInstrument(const std::string& devicePath, int baud, const BuildRule& rule,
                                   DiscoverySteps* steps, MessageSink* linkMessages) {
    DiscoverySteps quiet;
    DiscoverySteps& told = steps != nullptr ? *steps : quiet;
    DiscoveryResult found;
    CInstrument instrument;
    instrument.SetMessageSink(linkMessages);
    found.opened = instrument.OpenDevice(devicePath, baud, false);
    if (!found.opened) {
        found.openError = instrument.GetOpenError();
        return found;
    }
    told.Opened();
    found.identified = instrument.Identify();
    if (!found.identified) {
        told.NotIdentified();
        instrument.Close();
        return found;
    }
    found.identity = IdentityOf(instrument);
    told.Identified(found.identity);
    JudgeOnLink(instrument, rule, told, found);
    return found;
}
