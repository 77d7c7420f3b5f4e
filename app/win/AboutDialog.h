#pragma once
// The About dialog (template 100): the program, the rights notice with the current
// year, and the carried firmware; its hidden buttons toggle the options.

#include <windows.h>

#include "update/UpdateOptions.h"

// Shows the dialog modally over the owner; returns when it is closed.
void ShowAboutDialog(HWND owner, UpdateOptions& options);
