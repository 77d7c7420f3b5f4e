#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <utility>

#include "update/UpdateSequence.h"

namespace {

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
    bool force;
    const char* rejectionStart;  // "" when accepted
    bool wouldProgram;
};

TEST(JudgeInstrument, AppliesTheDiscoveryTestsInOrder) {
    const VerdictCase cases[] = {
        {"6800", "1,0,0,0", "B600", false, "", true},
        {"6800", "1,0,0,0", "B0613", false, "", true},
        {"6800", "1,0,0,0", "614", false, "", true},  // the first character is dropped
        {"6800", "1,0,0,0", "", false, "", true},
        {"6800", "1,0,0,0", "B614", false, "", false},
        {"6800", "1,0,0,0", "B615", false, "", false},
        {"6800", "1,0,0,0", "B615", true, "", true},
        {"6800X", "1,0,0,0", "B600", false, "", true},
        {"7100", "1,0,0,0", "B600", false, "An Zanfer Instruments controller", false},
        // the family test comes first, whatever the flash type says
        {"7400", "", "B600", true, "An Zanfer Instruments controller", false},
        {"6500", "1,0,0,0", "B600", false, "A 6800 was not detected.", false},
        {"680", "1,0,0,0", "B600", false, "A 6800 was not detected.", false},
        {"", "1,0,0,0", "B600", false, "A 6800 was not detected.", false},
        {"6800", "1,0,0,0 ", "B600", true, "Your instrument does not support", false},
        {"6800", "1,0,0,1", "B600", false, "Your instrument does not support", false},
        {"6800", "", "B600", false, "Your instrument does not support", false},
    };
    for (const VerdictCase& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " / \"" + c.flashType + "\" / \"" + c.build + "\"");
        InstrumentVerdict verdict = JudgeInstrument(c.model, c.flashType, c.build, 614, c.force);
        EXPECT_EQ(verdict.accepted, *c.rejectionStart == '\0');
        EXPECT_EQ(verdict.rejection.rfind(c.rejectionStart, 0), 0u) << verdict.rejection;
        EXPECT_EQ(verdict.wouldProgram, c.wouldProgram);
        EXPECT_EQ(verdict.build, BuildNumberFromReply(c.build));
    }
}

}  // namespace
