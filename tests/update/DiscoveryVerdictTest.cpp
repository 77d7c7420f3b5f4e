/*
 * Checks how a build number is read from an instrument's reply, and how the model, flash type and
 * build replies together decide whether the instrument is programmed. The number reader is tested
 * alone first, because the verdict table then uses it to work out the build that each verdict must
 * carry. Rule bundles the firmware's build with the switches that govern the comparison. The tests
 * share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <utility>

#include "update/UpdateSequence.h"

namespace {

// The first character is dropped unseen, so "614" gives 14. Blanks and a sign are then accepted,
// reading stops at the first other character, and a number too large ends at INT_MAX. In the long
// reply, 98 zeros and the "1" fill the 99 characters; the "2" is cut off, giving 1 and not 12.
TEST(BuildNumberFromReply, ReadsLikeAtoiAfterTheFirstCharacter) {
    const std::pair<const char*, int> cases[] = {
        {"B614", 614},
        {"B0613", 613},
        {"614", 14},
        {"", 0},
        {"B", 0},
        {"B 615", 615},
        {"B614x", 614},
        {"Bx614", 0},
        {"B-3", -3},
        {"b615", 615},
        {"B99999999999", INT_MAX},
    };
    for (const auto& [reply, build] : cases) {
        EXPECT_EQ(BuildNumberFromReply(reply), build) << '"' << reply << '"';
    }
    // only the 99 characters after the first are read
    EXPECT_EQ(BuildNumberFromReply("B" + std::string(98, '0') + "12"), 1);
}

struct VerdictCase {
    const char* model;
    const char* flashType;
    const char* build;
    // Lifts only the build comparison: B615 passes against 614, but a wrong model or flash type is
    // still rejected.
    bool force;
    const char* rejectionStart;  // "" when accepted
    OutcomeKind kind;
};

// With checkBuild false, firmwareBuild has no effect on the verdict.
BuildRule Rule(int firmwareBuild, bool force, bool checkBuild = true) {
    BuildRule rule;
    rule.firmwareBuild = firmwareBuild;
    rule.force = force;
    rule.checkBuild = checkBuild;
    return rule;
}

TEST(JudgeInstrument, AppliesTheDiscoveryTestsInOrder) {
    using enum OutcomeKind;
    const VerdictCase cases[] = {
        {"6800", "1,0,0,0", "B600", false, "", Ok},
        {"6800", "1,0,0,0", "B0613", false, "", Ok},
        {"6800", "1,0,0,0", "614", false, "", Ok},  // the first character is dropped
        {"6800", "1,0,0,0", "", false, "", Ok},
        {"6800", "1,0,0,0", "B614", false, "", AlreadyCurrent},
        {"6800", "1,0,0,0", "B615", false, "", NewerBuild},
        {"6800", "1,0,0,0", "B614", true, "", Ok},
        {"6800", "1,0,0,0", "B615", true, "", Ok},
        {"6800X", "1,0,0,0", "B600", false, "", Ok},
        {"7100", "1,0,0,0", "B600", false, "An Zanfer Instruments controller", RejectedModel},
        // the family test comes first, whatever the flash type says
        {"7400", "", "B600", true, "An Zanfer Instruments controller", RejectedModel},
        {"6500", "1,0,0,0", "B600", false, "A 6800 was not detected.", RejectedModel},
        {"680", "1,0,0,0", "B600", false, "A 6800 was not detected.", RejectedModel},
        {"", "1,0,0,0", "B600", false, "A 6800 was not detected.", RejectedModel},
        {"6800", "1,0,0,0 ", "B600", true, "Your instrument does not support", RejectedFlashType},
        {"6800", "1,0,0,1", "B600", false, "Your instrument does not support", RejectedFlashType},
        {"6800", "", "B600", false, "Your instrument does not support", RejectedFlashType},
    };
    for (const VerdictCase& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " / \"" + c.flashType + "\" / \"" + c.build + "\"");
        InstrumentVerdict verdict =
            JudgeInstrument(c.model, c.flashType, c.build, Rule(614, c.force));
        EXPECT_EQ(verdict.kind, c.kind) << OutcomeKindName(verdict.kind);
        // Accepted is wider than wouldProgram: an instrument that already has build 614 is
        // accepted, yet nothing is programmed.
        EXPECT_EQ(verdict.accepted, *c.rejectionStart == '\0');
        // A reverse search limited to position 0 tests for a prefix; the empty start matches any
        // text.
        EXPECT_EQ(verdict.rejection.rfind(c.rejectionStart, 0), 0u) << verdict.rejection;
        EXPECT_EQ(verdict.wouldProgram, c.kind == Ok);
        EXPECT_EQ(verdict.build, BuildNumberFromReply(c.build));
    }
}

// The build is compared with the firmware that would be installed, and not at all for
// an image that names no build.
TEST(JudgeInstrument, ComparesWithTheFirmwaresOwnBuild) {
    EXPECT_EQ(JudgeInstrument("6800", "1,0,0,0", "B614", Rule(700, false)).kind, OutcomeKind::Ok);
    EXPECT_EQ(JudgeInstrument("6800", "1,0,0,0", "B700", Rule(700, false)).kind,
              OutcomeKind::AlreadyCurrent);
    EXPECT_EQ(JudgeInstrument("6800", "1,0,0,0", "B614", Rule(600, false)).kind,
              OutcomeKind::NewerBuild);
    // Were builds compared here, 9999 against 0 would count as newer.
    InstrumentVerdict unchecked =
        JudgeInstrument("6800", "1,0,0,0", "B9999", Rule(0, false, false));
    EXPECT_EQ(unchecked.kind, OutcomeKind::Ok);
    EXPECT_TRUE(unchecked.wouldProgram);
    // an unknown build does not let another model through
    EXPECT_EQ(JudgeInstrument("7200", "1,0,0,0", "B1", Rule(0, false, false)).kind,
              OutcomeKind::RejectedModel);
}

}  // namespace
