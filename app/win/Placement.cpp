#include "Placement.h"

#include <algorithm>

namespace {

RECT WorkAreaOf(HWND window) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
    return monitor.rcWork;
}

// Moves the window's frame so that its centre is the centre of `over`, then within
// `area` (the top-left corner wins where the window is larger than the area).
void CentreWithin(HWND window, const RECT& over, const RECT& area) {
    RECT frame{};
    GetWindowRect(window, &frame);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    int left = over.left + (over.right - over.left - width) / 2;
    int top = over.top + (over.bottom - over.top - height) / 2;
    left = std::max<int>(area.left, std::min<int>(left, area.right - width));
    top = std::max<int>(area.top, std::min<int>(top, area.bottom - height));
    SetWindowPos(window, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

void CentreOnScreen(HWND window) {
    const RECT area = WorkAreaOf(window);
    CentreWithin(window, area, area);
}

void CentreOnOwner(HWND window) {
    HWND owner = GetWindow(window, GW_OWNER);
    if (owner == nullptr || IsIconic(owner)) {
        CentreOnScreen(window);
        return;
    }
    RECT over{};
    GetWindowRect(owner, &over);
    CentreWithin(window, over, WorkAreaOf(owner));
}
