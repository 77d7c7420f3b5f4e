/*
 * Composes the dialogs' strings afresh on each call from the firmware version, the build, the
 * served model and the release, so nothing is cached here. The hidden commands go through one
 * table that ties a command to an option and its two messages: ToggleHiddenOptionText looks the
 * row up with TextOf, flips the option in the caller's UpdateOptions and returns the matching
 * message.
 */
#include "app/dialog/DialogTexts.h"

#include <atomic>
#include <ctime>

#include "update/BuiltInFirmware.h"
#include "update/ServedModel.h"

namespace {

struct HiddenCommandText {
    HiddenCommand command;
    // A pointer to member, so the constant table names an option without holding any UpdateOptions
    // object; the object is supplied at the toggle.
    std::atomic<bool> UpdateOptions::*option;
    const char* whenSet;
    const char* whenClear;
};

// Each HiddenCommand needs its row here, since a command without one would fall through to the
// first row and toggle forceUpdate.
const HiddenCommandText kHiddenCommands[] = {
    {HiddenCommand::Force, &UpdateOptions::forceUpdate,
     "CAUTION! Firmware update will be forced, regardless of actual version. Ensure you have "
     "the proper instrument connected before upgrading!",
     "Firmware update will not be forced, and instrument version will be checked before "
     "update."},
    {HiddenCommand::Build, &UpdateOptions::bypassBootloaderCheck,
     "Internal bootloader check is now BYPASSED (use for previously programmed units).",
     "Internal bootloader check is now ENABLED (will look for unprogrammed CPUs)."},
    {HiddenCommand::Baud9600, &UpdateOptions::only38400Baud, "Do not try 9600 baud (38,400 only).",
     "Try both 38,400 baud and 9600 baud."},
};

const HiddenCommandText& TextOf(HiddenCommand command) {
    for (const HiddenCommandText& entry : kHiddenCommands) {
        if (entry.command == command) {
            return entry;
        }
    }
    return kHiddenCommands[0];
}

}  // namespace

std::string MainDialogCaptionText() {
    return "Zanfer v" + FirmwareVersionText() + " (" + BuildText(FIRMWARE_BUILD) +
           ") Firmware Updater for " + std::string(kServedModel) + " Laser Diode Drivers";
}

std::string ProgramLineText() {
    return "ZanferUpdate Version " + FirmwareVersionText();
}

std::string ReleaseLineText() {
    return std::string("Release ") + ZANFER_RELEASE + " of the program";
}

std::string RightsNoticeText(int year) {
    return "Copyright \u00A9 " + std::to_string(year) + " Zanfer Instruments";
}

std::string FirmwareLineText() {
    return "Contains " + std::string(kServedModel) + " firmware v" + FirmwareVersionText() + " (" +
           BuildText(FIRMWARE_BUILD) + ")";
}

int CurrentYear() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    // tm_year counts from 1900, so 125 gives 2025.
    return local.tm_year + 1900;
}

std::string ToggleHiddenOptionText(HiddenCommand command, UpdateOptions& options) {
    const HiddenCommandText& text = TextOf(command);
    std::atomic<bool>& option = options.*text.option;
    const bool nowSet = !option.load();
    option.store(nowSet);
    // The message follows the value just stored: an option that was false becomes true and returns
    // whenSet.
    return nowSet ? text.whenSet : text.whenClear;
}
