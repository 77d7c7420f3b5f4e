// The texts the dialogs take from the carried firmware, and the hidden commands.

#include <gtest/gtest.h>

#include "app/dialog/DialogTexts.h"
#include "update/BuiltInFirmware.h"

namespace {

// Checks the wording the dialogs show against the version and build of the built-in firmware, then
// the replies of the hidden commands. The expected texts are put together from
// FirmwareVersionText() and FIRMWARE_BUILD, so they follow a change of either. The command test is
// driven by a table: a ToggleCase ties a command to the option it flips and to both replies, and
// runs as a test of its own on fresh options. The last test starts from options set by a command
// line instead.
TEST(DialogTexts, CaptionAndAboutLinesNameTheCarriedFirmware) {
    const std::string version = FirmwareVersionText();
    const std::string build = std::to_string(FIRMWARE_BUILD);
    EXPECT_EQ(MainDialogCaptionText(), "Zanfer v" + version + " (B" + build +
                                           ") Firmware Updater for 6800 Laser Diode Drivers");
    EXPECT_EQ(ProgramLineText(), "ZanferUpdate Version " + version);
    EXPECT_EQ(FirmwareLineText(), "Contains 6800 firmware v" + version + " (B" + build + ")");
    EXPECT_EQ(ReleaseLineText(),
              std::string("Release ") + ZANFER_PROGRAM_VERSION + " of the program");
    // The year is passed in, so this check does not depend on the clock; CurrentYear() does, and
    // gets only a lower bound.
    EXPECT_NE(RightsNoticeText(2031).find("2031"), std::string::npos);
    EXPECT_GE(CurrentYear(), 2024);
}

struct ToggleCase {
    const char* name;
    HiddenCommand command;
    // A pointer to member, so that one test body can read whichever option the case is about
    // through options.*c.option.
    std::atomic<bool> UpdateOptions::*option;
    std::string whenSet;
    std::string whenClear;
};

class HiddenCommandToggle : public testing::TestWithParam<ToggleCase> {};

// Each command inverts its option alone and says what the new value means; twice in a
// row leaves it as it was.
TEST_P(HiddenCommandToggle, InvertsItsOptionAndSaysSo) {
    const ToggleCase& c = GetParam();
    UpdateOptions options;
    EXPECT_EQ(ToggleHiddenOptionText(c.command, options), c.whenSet);
    EXPECT_TRUE((options.*c.option).load());
    // The flags count as 0 or 1, so a sum of 1, with the case's own option already seen set,
    // proves the other two stayed clear. A new option has to be added to this sum to be covered.
    const int set = options.forceUpdate + options.bypassBootloaderCheck + options.only38400Baud;
    EXPECT_EQ(set, 1);
    // Has to run on the same options object as the first call: it is the value set there that this
    // call turns back.
    EXPECT_EQ(ToggleHiddenOptionText(c.command, options), c.whenClear);
    EXPECT_FALSE((options.*c.option).load());
}

INSTANTIATE_TEST_SUITE_P(
    DialogTexts, HiddenCommandToggle,
    testing::Values(
        ToggleCase{"Force", HiddenCommand::Force, &UpdateOptions::forceUpdate,
                   "CAUTION! Firmware update will be forced, regardless of actual version. Ensure "
                   "you have the proper instrument connected before upgrading!",
                   "Firmware update will not be forced, and instrument version will be checked "
                   "before update."},
        ToggleCase{"Build", HiddenCommand::Build, &UpdateOptions::bypassBootloaderCheck,
                   "Internal bootloader check is now BYPASSED (use for previously programmed "
                   "units).",
                   "Internal bootloader check is now ENABLED (will look for unprogrammed CPUs)."},
        ToggleCase{"Baud9600", HiddenCommand::Baud9600, &UpdateOptions::only38400Baud,
                   "Do not try 9600 baud (38,400 only).", "Try both 38,400 baud and 9600 baud."}),
    [](const testing::TestParamInfo<ToggleCase>& tested) { return tested.param.name; });

// Started with /f, the first Force command clears the option.
TEST(DialogTexts, ForceAfterTheSwitchClearsIt) {
    UpdateOptions options;
    ParseCommandLine("/f", options);
    EXPECT_EQ(ToggleHiddenOptionText(HiddenCommand::Force, options),
              "Firmware update will not be forced, and instrument version will be checked before "
              "update.");
}

}  // namespace
