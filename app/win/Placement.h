#pragma once
// Where the dialogs open: centred, as Windows users expect of a dialog, and never
// partly off the screen.

#include <windows.h>

// Centres the window on the work area of the monitor it is on (the main dialog).
void CentreOnScreen(HWND window);
// Centres the window on its owner, kept within the owner's monitor's work area (the
// About dialog). Without an owner it is centred on the screen.
void CentreOnOwner(HWND window);
