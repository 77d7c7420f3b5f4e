// ZanferUpdate.exe: the dialog program for Windows. Reads the switches /b and /f and
// runs the main dialog; the program ends when it closes.

#include <windows.h>

#include <commctrl.h>
#include <objbase.h>

#include "HiddenKeys.h"
#include "MainDialog.h"
#include "WinText.h"
#include "update/UpdateOptions.h"

int WINAPI wWinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, PWSTR commandLine,
                    int /*show*/) {
    // The progress bar is a common control.
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    // The taskbar button's progress is a shell object.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    UpdateOptions options;
    // The text after the program's name, as the switch parser reads it.
    ParseCommandLine(Narrow(commandLine != nullptr ? commandLine : L""), options);

    {
        // Both end before COM does: the dialog lets its taskbar object go.
        const HiddenKeys hiddenKeys;
        MainDialog dialog(options);
        dialog.Run();
    }
    if (SUCCEEDED(com)) {
        CoUninitialize();
    }
    return 0;
}
