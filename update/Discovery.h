#pragma once
// The discovery: who runs on a port, and whether the firmware would be installed there.
// The one place that talks to the running instrument before it is programmed: the
// update sequence and the command line's --info both go through it, so that they ask
// the same questions in the same order and reach the same verdict.

#include <atomic>
#include <string>

#include "link/MessageSink.h"
#include "outcome/Outcome.h"
#include "platform/SerialError.h"

// What the instrument said of itself: the replies to its five descriptive queries,
// exactly as read (empty where it did not answer in time).
struct InstrumentIdentity {
    std::string serialNumber;
    std::string model;
    std::string version;
    std::string build;  // the reply to "BUILD?", a letter before the number
    std::string calDate;
};

// What the instrument's build is compared with.
struct BuildRule {
    int firmwareBuild = 0;   // the build of the firmware that would be installed
    bool checkBuild = true;  // false: its build is not known, so there is nothing to compare
    bool force = false;      // install whatever build the unit runs
    // When set, force is read from it as the build is judged: a switch the user may turn
    // while the run goes on (the dialog's hidden button).
    const std::atomic<bool>* forceSwitch = nullptr;
};

// How the discovery judges an identified instrument.
struct InstrumentVerdict {
    // Ok: it would be programmed; RejectedModel or RejectedFlashType: not served;
    // SlowOrInconsistent: its answers came late or disagreed, so it was not judged;
    // AlreadyCurrent or NewerBuild: left alone unless forced.
    OutcomeKind kind = OutcomeKind::Ok;
    bool accepted = false;      // the model and the flash type are served
    std::string rejection;      // when not accepted: the message the sequence reports
    int build = 0;              // BuildNumberFromReply of the build reply
    bool wouldProgram = false;  // accepted, and forced, unchecked or older than the firmware
};

// The instrument's build number from its reply to "BUILD?": the first character (a
// letter) is dropped and at most the next 99 are read as a decimal number the way atoi
// reads it ("B614" gives 614, "614" gives 14, "" gives 0). A number too large for an int
// counts as the largest int, so that it stays newer than any carried build.
int BuildNumberFromReply(const std::string& buildReply);
// The message that rejects this model (another family, or not the served model,
// ServedModel.h); empty when the model is served.
std::string ModelRejection(const std::string& model);
// Whether the reply to "\nFLASHTYPE?;ERR?\n" names the flash layout of the firmware.
bool FlashTypeSupported(const std::string& flashTypeReply);
// The tests in the discovery's order: the model, the flash type, then the build.
InstrumentVerdict JudgeInstrument(const std::string& model, const std::string& flashTypeReply,
                                  const std::string& buildReply, const BuildRule& rule);

// What one discovery found.
struct DiscoveryResult {
    bool opened = false;
    platform::SerialError openError;  // why the port did not open
    bool identified = false;
    InstrumentIdentity identity;  // when identified
    bool flashTypeAsked = false;  // a model that is not served is not asked
    std::string flashType;        // the reply to the flash-type query
    InstrumentVerdict verdict;    // when identified
};

// The discovery's steps as they happen, while the link is still open: a caller that
// tells the user about them does so between the same exchanges as always.
class DiscoverySteps {
public:
    virtual ~DiscoverySteps() = default;
    virtual void Opened() {}
    virtual void NotIdentified() {}
    virtual void Identified(const InstrumentIdentity& /*identity*/) {}
    // Once the instrument is judged: after the model test when that rejects it, else
    // after the flash-type query. An accepted instrument is then sent "ERR?".
    virtual void Judged(const InstrumentIdentity& /*identity*/,
                        const InstrumentVerdict& /*verdict*/) {}
};

// Opens the port at baud, identifies the instrument, clears its error, asks its flash
// type and judges it, then closes the port. steps (may be null) follows the way;
// linkMessages (may be null) receives what the link itself has to say to the user.
DiscoveryResult DiscoverInstrument(const std::string& devicePath, int baud, const BuildRule& rule,
                                   DiscoverySteps* steps, MessageSink* linkMessages);
