#pragma once
// The dialogs' texts that come from the carried firmware, the clock or the options:
// the caption, the About dialog's three lines, and the hidden option commands with
// what each new setting means.

#include <string>

#include "update/UpdateOptions.h"

// "Zanfer v3.17.17 (B614) Firmware Updater for 6800 Laser Diode Drivers"
std::string MainDialogCaptionText();
// "ZanferUpdate Version 3.17.17": the program's version is its firmware's.
std::string ProgramLineText();
// The rights notice naming the given year.
std::string RightsNoticeText(int year);
// "Contains 6800 firmware v3.17.17 (B614)"
std::string FirmwareLineText();
// "Release 1.0.0 of the program": the release of the program's own code, in the words
// zanfer-update --version has for it.
std::string ReleaseLineText();
// The current year of the local calendar.
int CurrentYear();

// The hidden buttons' commands, by their control ids. The buttons are never shown;
// their mnemonics (F, B, 9) reach them.
enum class HiddenCommand {
    Force = 1004,     // "&Force": forceUpdate
    Build = 1006,     // "&Build": bypassBootloaderCheck
    Baud9600 = 1009,  // "&9600 baud": only38400Baud
};

// Inverts the command's option and returns the message for its new value.
std::string ToggleHiddenOptionText(HiddenCommand command, UpdateOptions& options);
