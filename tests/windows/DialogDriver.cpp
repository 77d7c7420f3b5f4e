// dialog-driver: drives ZanferUpdate.exe from outside, as a user would, for the
// end-to-end cases of the Win32 dialog under Wine. It starts the program, finds its
// dialog by the caption, reads controls by id (text, enabled, visible, the port list's
// items and selection, the progress position), presses buttons, sends the hidden
// commands' keys, and reads and answers message boxes.
// Usage: dialog-driver CASE COMn ZANFERUPDATE_EXE [switches]
// Prints what it does; the exit status is 0 when every check of the case holds.

#include <windows.h>

#include <commctrl.h>
#include <dbt.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Control ids of the two dialogs.
constexpr int kPortList = 1000;
constexpr int kUpdate = 1001;
constexpr int kStatus = 1002;
constexpr int kProgress = 1003;
constexpr int kForce = 1004;
constexpr int kFirmwareLine = 1005;
constexpr int kBuild = 1006;
constexpr int kProgramLine = 1007;
constexpr int kRightsLine = 1008;
constexpr int kBaud9600 = 1009;
constexpr int kReleaseLine = 1010;
constexpr WPARAM kAboutCommand = 16;

// Generous bounds: a whole update under Wine, and the dialog's reaction to a click.
constexpr auto kRunBound = seconds(240);
constexpr auto kStepBound = seconds(20);
constexpr auto kPollStep = milliseconds(20);
// Longer than the 1500 ms the dialog waits after the last device change.
constexpr auto kPastRefresh = milliseconds(3000);

const wchar_t kDialogClass[] = L"#32770";
const wchar_t kAboutCaption[] = L"About ZanferUpdate";
// The carried firmware, as the build configured it.
const std::string kVersion = ZANFER_FIRMWARE_VERSION_TEXT;
const std::string kBuildNumber = std::to_string(ZANFER_FIRMWARE_BUILD_NUMBER);
// The program's own release, as CMake's project has it.
const std::string kProgramVersion = ZANFER_PROGRAM_VERSION;

std::wstring Widen(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

const std::wstring kCaption = Widen("Zanfer v" + kVersion + " (B" + kBuildNumber +
                                    ") Firmware Updater for 6800 Laser Diode Drivers");

int g_failures = 0;
PROCESS_INFORMATION g_program{};

std::string Narrow(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length,
                        nullptr, nullptr);
    return out;
}

void Check(bool holds, const std::string& what) {
    std::printf("%s: %s\n", holds ? "ok" : "FAILED", what.c_str());
    std::fflush(stdout);
    if (!holds) {
        ++g_failures;
    }
}

bool WaitFor(const std::function<bool()>& done, Clock::duration bound) {
    const auto end = Clock::now() + bound;
    while (!done()) {
        if (Clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(kPollStep);
    }
    return true;
}

std::wstring TextOf(HWND window) {
    wchar_t text[2048] = {};
    DWORD_PTR length = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, 2048, reinterpret_cast<LPARAM>(text), SMTO_BLOCK, 5000,
                        &length);
    return text;
}

std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

std::string ItemText(HWND dialog, int id) {
    return Narrow(TextOf(GetDlgItem(dialog, id)));
}

LRESULT Ask(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    DWORD_PTR result = 0;
    SendMessageTimeoutW(window, message, wParam, lParam, SMTO_BLOCK, 5000, &result);
    return static_cast<LRESULT>(result);
}

std::vector<std::string> PortEntries(HWND dialog) {
    HWND list = GetDlgItem(dialog, kPortList);
    std::vector<std::string> entries;
    const auto count = static_cast<int>(Ask(list, CB_GETCOUNT));
    for (int i = 0; i < count; ++i) {
        wchar_t text[256] = {};
        if (Ask(list, CB_GETLBTEXTLEN, static_cast<WPARAM>(i)) < 256) {
            Ask(list, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
        }
        entries.push_back(Narrow(text));
    }
    return entries;
}

std::string SelectedPort(HWND dialog) {
    const auto index = static_cast<int>(Ask(GetDlgItem(dialog, kPortList), CB_GETCURSEL));
    const std::vector<std::string> entries = PortEntries(dialog);
    return index >= 0 && index < static_cast<int>(entries.size())
               ? entries[static_cast<size_t>(index)]
               : std::string("(none)");
}

int EntryIndex(HWND dialog, const std::string& entry) {
    const std::vector<std::string> entries = PortEntries(dialog);
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i] == entry) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool Visible(HWND dialog, int id) {
    return IsWindowVisible(GetDlgItem(dialog, id)) != FALSE;
}

bool Enabled(HWND dialog, int id) {
    return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE;
}

void Press(HWND dialog, int id) {
    PostMessageW(GetDlgItem(dialog, id), BM_CLICK, 0, 0);
}

// Alt and the key, as the keyboard delivers them to the dialog's message loop.
void PressAlt(HWND dialog, wchar_t key) {
    constexpr LPARAM kAltDown = LPARAM{1} << 29;
    PostMessageW(dialog, WM_SYSKEYDOWN, key, kAltDown | 1);
    PostMessageW(dialog, WM_SYSKEYUP, key, kAltDown | (LPARAM{3} << 30) | 1);
}

// --- Windows of the program ------------------------------------------------------

struct Search {
    DWORD process;
    std::function<bool(HWND)> matches;
    HWND found = nullptr;
};

BOOL CALLBACK MatchWindow(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<Search*>(data);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == search->process && IsWindowVisible(window) && search->matches(window)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND FindProgramWindow(const std::function<bool(HWND)>& matches) {
    Search search{g_program.dwProcessId, matches};
    EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND WaitForDialog(const std::wstring& caption, Clock::duration bound) {
    HWND found = nullptr;
    WaitFor(
        [&] {
            found = FindProgramWindow([&caption](HWND window) {
                return ClassOf(window) == kDialogClass && TextOf(window) == caption;
            });
            return found != nullptr;
        },
        bound);
    return found;
}

// A message box: a dialog of the program that is neither of its own two dialogs.
HWND FindBox() {
    return FindProgramWindow([](HWND window) {
        if (ClassOf(window) != kDialogClass) {
            return false;
        }
        const std::wstring caption = TextOf(window);
        return caption != kCaption && caption != kAboutCaption;
    });
}

BOOL CALLBACK CollectStaticText(HWND child, LPARAM data) {
    auto* text = reinterpret_cast<std::wstring*>(data);
    if (ClassOf(child) == L"Static") {
        const std::wstring part = TextOf(child);
        if (!part.empty()) {
            *text += part;
        }
    }
    return TRUE;
}

std::string BoxText(HWND box) {
    std::wstring text;
    EnumChildWindows(box, CollectStaticText, reinterpret_cast<LPARAM>(&text));
    return Narrow(text);
}

bool HasButton(HWND box, int id) {
    return GetDlgItem(box, id) != nullptr;
}

void Answer(HWND box, int id) {
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(box, id)));
    WaitFor([box] { return IsWindow(box) == FALSE || IsWindowVisible(box) == FALSE; }, kStepBound);
}

// The main dialog, once found: every box is a moment to check its status line.
HWND g_dialog = nullptr;
void CheckStatusFits(HWND dialog);

// Waits for the next box and returns its text ("" when none came within the bound).
std::string NextBox(HWND& box, Clock::duration bound) {
    box = nullptr;
    WaitFor(
        [&] {
            box = FindBox();
            return box != nullptr;
        },
        bound);
    if (box == nullptr) {
        return {};
    }
    // The text is set while the box is made; a moment for it to be complete.
    std::this_thread::sleep_for(milliseconds(100));
    const std::string text = BoxText(box);
    std::printf("box: %s\n", text.c_str());
    std::fflush(stdout);
    // Whatever the status line shows beside a box fits it: so every text it shows in
    // a case is checked.
    if (g_dialog != nullptr && !ItemText(g_dialog, kStatus).empty()) {
        CheckStatusFits(g_dialog);
    }
    return text;
}

// The open box of the program that says exactly `text`, or nullptr.
HWND FindBoxSaying(const std::string& text) {
    return FindProgramWindow([&text](HWND window) {
        if (ClassOf(window) != kDialogClass) {
            return false;
        }
        const std::wstring caption = TextOf(window);
        return caption != kCaption && caption != kAboutCaption && BoxText(window) == text;
    });
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Answers OK to the boxes that come until one holds `last`, which is answered with
// `answer`. The texts of all of them are returned, in order; `whileShown` sees each text
// while its box is still up.
std::vector<std::string> BoxesUntil(
    const std::string& last, int answer, Clock::duration bound,
    const std::function<void(const std::string&)>& whileShown = [](const std::string&) {}) {
    std::vector<std::string> texts;
    const auto end = Clock::now() + bound;
    while (Clock::now() < end) {
        HWND box = nullptr;
        const std::string text =
            NextBox(box, std::chrono::duration_cast<Clock::duration>(end - Clock::now()));
        if (box == nullptr) {
            break;
        }
        texts.push_back(text);
        whileShown(text);
        if (Contains(text, last)) {
            Answer(box, answer);
            return texts;
        }
        Answer(box, HasButton(box, IDOK) ? IDOK : IDNO);
    }
    texts.emplace_back("(no box with \"" + last + "\" came)");
    return texts;
}

bool AnyContains(const std::vector<std::string>& texts, const std::string& part) {
    for (const std::string& text : texts) {
        if (Contains(text, part)) {
            return true;
        }
    }
    return false;
}

// --- The program ---------------------------------------------------------------------

bool StartProgram(const std::wstring& exe, const std::wstring& switches) {
    std::wstring commandLine = L"\"" + exe + L"\" " + switches;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    return CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &startup, &g_program) != FALSE;
}

bool ProgramEnds(Clock::duration bound) {
    const auto ms = std::chrono::duration_cast<milliseconds>(bound).count();
    return WaitForSingleObject(g_program.hProcess, static_cast<DWORD>(ms)) == WAIT_OBJECT_0;
}

void CheckIdle(HWND dialog, const std::string& when) {
    Check(ItemText(dialog, kUpdate) == "Update", when + ": Update reads \"Update\"");
    Check(Enabled(dialog, kUpdate) && Enabled(dialog, IDCANCEL) && Enabled(dialog, kPortList),
          when + ": Update, Close and the port list are enabled");
    Check(ItemText(dialog, kStatus).empty(), when + ": the status line is empty");
    Check(!Visible(dialog, kProgress), when + ": the progress bar is hidden");
}

void CheckRunning(HWND dialog) {
    Check(ItemText(dialog, kUpdate) == "Cancel...", "running: Update reads \"Cancel...\"");
    Check(Enabled(dialog, kUpdate), "running: Update stays enabled");
    Check(!Enabled(dialog, IDCANCEL) && !Enabled(dialog, kPortList),
          "running: Close and the port list are disabled");
    Check(Visible(dialog, kProgress), "running: the progress bar is shown");
}

void ChoosePort(HWND dialog, const std::string& port) {
    const int index = EntryIndex(dialog, port);
    Check(index > 0, port + " is listed");
    Ask(GetDlgItem(dialog, kPortList), CB_SETCURSEL, static_cast<WPARAM>(index));
}

// --- The cases -----------------------------------------------------------------------

// The client area's pixels, top row first, as 0x00RRGGBB; what the screen shows of it.
std::vector<std::uint32_t> ClientPixels(HWND dialog, int& width, int& height) {
    RECT client{};
    GetClientRect(dialog, &client);
    width = client.right;
    height = client.bottom;
    POINT origin{0, 0};
    ClientToScreen(dialog, &origin);
    std::vector<std::uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY);
    GdiFlush();
    const auto* source = static_cast<const std::uint32_t*>(bits);
    for (size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = source[i] & 0xFFFFFF;
    }
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return pixels;
}

// Where the dialog opens and what it draws at this DPI: centred on the screen's work
// area, and the picture reaching down the left edge to the bottom of the client area.
void CheckPlacement(HWND dialog) {
    RECT frame{};
    GetWindowRect(dialog, &frame);
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    const std::string where =
        "frame (" + std::to_string(frame.left) + "," + std::to_string(frame.top) + ")-(" +
        std::to_string(frame.right) + "," + std::to_string(frame.bottom) + ") on a work area of " +
        std::to_string(work.right - work.left) + "x" + std::to_string(work.bottom - work.top) +
        " at " + std::to_string(dpi) + " DPI";
    std::printf("%s\n", where.c_str());
    const int across = (frame.left - work.left) - (work.right - frame.right);
    const int down = (frame.top - work.top) - (work.bottom - frame.bottom);
    Check(std::abs(across) <= 1 && std::abs(down) <= 1, "the dialog is centred: " + where);

    SetForegroundWindow(dialog);
    std::this_thread::sleep_for(milliseconds(500));
    int width = 0;
    int height = 0;
    const std::vector<std::uint32_t> pixels = ClientPixels(dialog, width, height);
    const std::uint32_t face = GetSysColor(COLOR_BTNFACE);
    const std::uint32_t background =
        (GetRValue(face) << 16) | (GetGValue(face) << 8) | GetBValue(face);
    // The picture's column: the left eighth of the client area, where nothing else is.
    int lowest = -1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width / 8; ++x) {
            if (pixels[static_cast<size_t>(y) * static_cast<size_t>(width) +
                       static_cast<size_t>(x)] != background) {
                lowest = y;
                break;
            }
        }
    }
    // The picture's own lowest drawing (the laptop's base) lies 5 % above its bottom.
    Check(lowest >= height * 9 / 10, "the picture reaches down the left edge: its lowest row " +
                                         std::to_string(lowest) + " of a client area " +
                                         std::to_string(height) + " pixels high");
}

void IdleDialog(HWND dialog, const std::string& port) {
    CheckPlacement(dialog);
    struct Expected {
        int id;
        const wchar_t* kind;
        const char* text;
        bool visible;
    };
    const Expected controls[] = {
        {kPortList, L"ComboBox", nullptr, true},
        {kUpdate, L"Button", "Update", true},
        {IDCANCEL, L"Button", "Close", true},
        {kStatus, L"Static", "", true},
        {kProgress, L"msctls_progress32", nullptr, false},
        {kBuild, L"Button", "&Build", false},
        {kBaud9600, L"Button", "&9600 baud", false},
        {kForce, L"Button", "&Force", false},
    };
    for (const Expected& c : controls) {
        HWND control = GetDlgItem(dialog, c.id);
        const std::string name = "control " + std::to_string(c.id);
        Check(control != nullptr && ClassOf(control) == c.kind, name + " is a " + Narrow(c.kind));
        if (c.text != nullptr) {
            Check(ItemText(dialog, c.id) == c.text, name + " reads \"" + c.text + "\"");
        }
        Check(Visible(dialog, c.id) == c.visible,
              name + (c.visible ? " is visible" : " is hidden"));
    }
    std::wstring texts;
    EnumChildWindows(dialog, CollectStaticText, reinterpret_cast<LPARAM>(&texts));
    for (const char* part : {"This software tool allows you to update your instrument's firmware",
                             "Follow these steps:", "3. Click the Update button below.",
                             "COM Port:", "note the error code and contact the factory."}) {
        Check(Contains(Narrow(texts), part), std::string("the dialog says \"") + part + "\"");
    }
    const std::vector<std::string> entries = PortEntries(dialog);
    Check(!entries.empty() && entries.front() == "<Auto>", "the port list starts with <Auto>");
    Check(EntryIndex(dialog, port) > 0, "the port list holds " + port);
    Check(SelectedPort(dialog) == "<Auto>", "<Auto> is selected");
    CheckIdle(dialog, "idle");
    // Enter does nothing; Esc while idle closes the dialog.
    PostMessageW(dialog, WM_KEYDOWN, VK_RETURN, 1);
    std::this_thread::sleep_for(milliseconds(500));
    Check(IsWindowVisible(dialog) != FALSE, "Enter leaves the dialog open");
    PostMessageW(dialog, WM_KEYDOWN, VK_ESCAPE, 1);
    Check(ProgramEnds(kStepBound), "Esc while idle ends the program");
}

// The height that the text needs in the status line's width, in the dialog's font.
int NeededHeight(HWND status, const std::string& text) {
    RECT room{};
    GetClientRect(status, &room);
    HDC dc = GetDC(status);
    LOGFONTW description{};
    description.lfHeight = -MulDiv(8, GetDeviceCaps(dc, LOGPIXELSY), 72);
    wcscpy(description.lfFaceName, L"MS Shell Dlg 2");
    HFONT font = CreateFontIndirectW(&description);
    HGDIOBJ old = SelectObject(dc, font);
    const std::wstring wide(text.begin(), text.end());
    RECT needed{0, 0, room.right, 0};
    DrawTextW(dc, wide.c_str(), -1, &needed, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(dc, old);
    DeleteObject(font);
    ReleaseDC(status, dc);
    return needed.bottom;
}

// The About box's four lines each fit their control on one line, at whatever DPI the
// screen has, one below the other and inside the box.
void CheckAboutLinesFit(HWND about) {
    RECT box{};
    GetClientRect(about, &box);
    MapWindowPoints(about, nullptr, reinterpret_cast<POINT*>(&box), 2);
    LONG lineTop = box.top;
    for (int id : {kProgramLine, kRightsLine, kFirmwareLine, kReleaseLine}) {
        HWND line = GetDlgItem(about, id);
        const std::string text = ItemText(about, id);
        RECT client{};
        GetClientRect(line, &client);
        const int needed = NeededHeight(line, text);
        Check(needed <= client.bottom, "the About line \"" + text + "\" fits (" +
                                           std::to_string(client.bottom) + " pixels, " +
                                           std::to_string(needed) + " needed)");
        RECT place{};
        GetWindowRect(line, &place);
        Check(place.top >= lineTop && place.bottom <= box.bottom,
              "the About line \"" + text + "\" stands below the one before, inside the box");
        lineTop = place.bottom;
    }
}

// Whatever the status line shows fits its control, whole, and stays above the progress bar.
void CheckStatusFits(HWND dialog) {
    HWND status = GetDlgItem(dialog, kStatus);
    const std::string line = ItemText(dialog, kStatus);
    RECT client{};
    GetClientRect(status, &client);
    const int needed = NeededHeight(status, line);
    Check(needed <= client.bottom, "the status line is tall enough for \"" + line + "\" (" +
                                       std::to_string(client.bottom) + " pixels, " +
                                       std::to_string(needed) + " needed)");
    RECT place{};
    RECT bar{};
    GetWindowRect(status, &place);
    GetWindowRect(GetDlgItem(dialog, kProgress), &bar);
    Check(place.bottom <= bar.top, "the status line stays above the progress bar");
}

// While the sequence's message is up, the status line shows it at 100 %: its full stop
// gives way to the percentage, and the line has the height to show all of it, above the
// progress bar.
void CheckStatusLineWhole(HWND dialog, const std::string& message) {
    const std::string line = message.substr(0, message.size() - 1) + ": 100% complete";
    Check(WaitFor([&] { return ItemText(dialog, kStatus) == line; }, kStepBound),
          "the status line reads \"" + line + "\": \"" + ItemText(dialog, kStatus) + "\"");
    CheckStatusFits(dialog);
}

// While a message of the run is open, the dialog stays usable and its Update button
// offers the cancel; No leaves the run as it was.
void CheckCancelBesideTheRunsMessage(HWND dialog) {
    Check(IsWindowEnabled(dialog) != FALSE, "the dialog stays usable beside the run's message");
    Check(ItemText(dialog, kUpdate) == "Cancel..." && Enabled(dialog, kUpdate),
          "Update offers the cancel beside the run's message");
    Press(dialog, kUpdate);
    HWND question = nullptr;
    WaitFor(
        [&] {
            question = FindBoxSaying("Are you sure you want to cancel?");
            return question != nullptr;
        },
        kStepBound);
    Check(question != nullptr, "the cancel question comes beside the run's message");
    if (question != nullptr) {
        Answer(question, IDNO);
    }
    Check(ItemText(dialog, kUpdate) == "Cancel...", "No leaves the run going");
}

// Updates the unit on the port; `expected` is the sequence's own message on the way.
void UpdateToSuccess(HWND dialog, const std::string& port, const std::string& expected) {
    ChoosePort(dialog, port);
    Press(dialog, kUpdate);
    WaitFor([&] { return ItemText(dialog, kUpdate) == "Cancel..."; }, kStepBound);
    CheckRunning(dialog);
    const std::vector<std::string> boxes =
        BoxesUntil("The update was successful.", IDOK, kRunBound, [&](const std::string& text) {
            if (text == expected) {
                CheckStatusLineWhole(dialog, expected);
                CheckCancelBesideTheRunsMessage(dialog);
            }
        });
    Check(AnyContains(boxes, expected), "the sequence said \"" + expected + "\"");
    Check(!boxes.empty() && boxes.back() == "The update was successful.",
          "the last box says \"The update was successful.\"");
    Check(!AnyContains(boxes, "(EC "), "no retry prompt");
    WaitFor([&] { return ItemText(dialog, kUpdate) == "Update"; }, kStepBound);
    CheckIdle(dialog, "after the run");
}

// Through the resident boot loader: the success says that the unit restarts by itself,
// and in how many whole seconds.
void ResidentRestart(HWND dialog, const std::string& port) {
    ChoosePort(dialog, port);
    Press(dialog, kUpdate);
    const std::vector<std::string> boxes =
        BoxesUntil("The update was successful.", IDOK, kRunBound);
    const std::regex success(
        "The update was successful\\.\n\nThe unit restarts by itself in about [0-9]+ s\\.");
    Check(!boxes.empty() && std::regex_match(boxes.back(), success),
          "the last box tells the restart: \"" + (boxes.empty() ? "" : boxes.back()) + "\"");
    WaitFor([&] { return ItemText(dialog, kUpdate) == "Update"; }, kStepBound);
    CheckIdle(dialog, "after the run");
}

// The refusal's text is among the longest the status line shows.
void RefusedModel(HWND dialog, const std::string& port, const std::string& refusal) {
    ChoosePort(dialog, port);
    Press(dialog, kUpdate);
    HWND box = nullptr;
    const std::string text = NextBox(box, kRunBound);
    Check(Contains(text, refusal), "the refusal is shown: " + refusal);
    Check(WaitFor([&] { return ItemText(dialog, kStatus) == text; }, kStepBound),
          "the status line shows the refusal: \"" + ItemText(dialog, kStatus) + "\"");
    CheckStatusFits(dialog);
    if (box != nullptr) {
        Answer(box, IDOK);
    }
    Check(WaitFor([&] { return ItemText(dialog, kUpdate) == "Update"; }, kRunBound),
          "the run ends");
    std::this_thread::sleep_for(milliseconds(1000));
    HWND more = FindBox();
    Check(more == nullptr, "no further box (no retry prompt) after a refusal: " +
                               (more != nullptr ? BoxText(more) : std::string("none")));
    CheckIdle(dialog, "after the refusal");
}

// A run fails in the middle of the programming and No declines its retry; the unit is
// left in its boot loader. The next Update reaches nothing there and says that a power
// cycle brings the unit back.
void PowerCycleAdvice(HWND dialog, const std::string& port) {
    ChoosePort(dialog, port);
    Press(dialog, kUpdate);
    const std::vector<std::string> first = BoxesUntil("Would you like to retry?", IDNO, kRunBound);
    Check(Contains(first.back(), "Would you like to retry? (EC "), "the failed run offers a retry");
    Check(!AnyContains(first, "power cycle"), "no power-cycle advice after the first run");
    HWND contact = nullptr;
    Check(Contains(NextBox(contact, kStepBound), "please contact your distributor"),
          "No gives the contact message");
    if (contact != nullptr) {
        Answer(contact, IDOK);
    }
    WaitFor([&] { return ItemText(dialog, kUpdate) == "Update"; }, kStepBound);

    Press(dialog, kUpdate);
    const std::vector<std::string> second =
        BoxesUntil("answers again only after a power cycle", IDOK, kRunBound);
    Check(AnyContains(second, "No instrument found on " + port + "."),
          "the next run reaches nothing on " + port);
    Check(Contains(second.back(),
                   "A unit that a failed update left in its boot loader answers again only "
                   "after a power cycle."),
          "the next run gives the power-cycle advice");
    WaitFor([&] { return ItemText(dialog, kUpdate) == "Update"; }, kStepBound);
    CheckIdle(dialog, "after the advice");
}

// The image files ("DXP" + hex digits + ".TMP") in the Windows temp folder, by path.
std::vector<std::wstring> ImageFilesInTemp() {
    wchar_t folder[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, folder);
    const std::wstring pattern = std::wstring(folder) + L"DXP*.TMP";
    std::vector<std::wstring> files;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return files;
    }
    do {
        files.push_back(std::wstring(folder) + found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return files;
}

// The files of `now` that `before` lacks: this run's, when other cases share the folder.
std::vector<std::wstring> NewFiles(const std::vector<std::wstring>& before,
                                   const std::vector<std::wstring>& now) {
    std::vector<std::wstring> added;
    for (const std::wstring& file : now) {
        bool known = false;
        for (const std::wstring& old : before) {
            known = known || old == file;
        }
        if (!known) {
            added.push_back(file);
        }
    }
    return added;
}

void CancelMidProgramming(HWND dialog, const std::string& port) {
    const std::vector<std::wstring> imagesBefore = ImageFilesInTemp();
    ChoosePort(dialog, port);
    Press(dialog, kUpdate);
    std::vector<std::string> boxes;
    // Messages of the sequence before the programming are answered on the way.
    const bool programming = WaitFor(
        [&] {
            HWND box = FindBox();
            if (box != nullptr) {
                std::this_thread::sleep_for(milliseconds(100));
                boxes.push_back(BoxText(box));
                Answer(box, IDOK);
            }
            return Contains(ItemText(dialog, kStatus), "% complete") &&
                   Ask(GetDlgItem(dialog, kProgress), PBM_GETPOS) > 0;
        },
        kRunBound);
    Check(programming, "the programming runs: \"" + ItemText(dialog, kStatus) + "\"");
    const std::vector<std::wstring> extracted = NewFiles(imagesBefore, ImageFilesInTemp());
    Check(!extracted.empty(), "the image is extracted to the temp folder");
    Press(dialog, kUpdate);
    HWND question = nullptr;
    Check(NextBox(question, kStepBound) == "Are you sure you want to cancel?",
          "the cancel question");
    if (question != nullptr) {
        Answer(question, IDYES);
    }
    Check(WaitFor(
              [&] {
                  return ItemText(dialog, kUpdate) == "Cancelling..." ||
                         ItemText(dialog, kUpdate) == "Update";
              },
              kStepBound),
          "the button reads \"Cancelling...\"");
    const std::vector<std::string> after = BoxesUntil("(EC ", IDNO, kRunBound);
    Check(!after.empty() && Contains(after.back(), "Would you like to retry? (EC 4102)"),
          "the retry prompt names EC 4102");
    HWND contact = nullptr;
    Check(Contains(NextBox(contact, kStepBound), "please contact your distributor"),
          "No gives the contact message");
    if (contact != nullptr) {
        Answer(contact, IDOK);
    }
    WaitFor([&] { return ItemText(dialog, kUpdate) == "Update"; }, kStepBound);
    CheckIdle(dialog, "after the cancel");
    bool removed = true;
    for (const std::wstring& file : extracted) {
        removed = removed && GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES;
    }
    Check(removed, "the extracted DXP*.TMP is no longer in the temp folder");
}

// Until the image is on its way to the unit; the sequence's messages before it are
// answered on the way. Returns the image files extracted meanwhile.
std::vector<std::wstring> UpdateUntilProgramming(HWND dialog, const std::string& port) {
    const std::vector<std::wstring> imagesBefore = ImageFilesInTemp();
    ChoosePort(dialog, port);
    Press(dialog, kUpdate);
    const bool programming = WaitFor(
        [&] {
            HWND box = FindBox();
            if (box != nullptr) {
                Answer(box, IDOK);
            }
            return Contains(ItemText(dialog, kStatus), "% complete") &&
                   Ask(GetDlgItem(dialog, kProgress), PBM_GETPOS) > 0;
        },
        kRunBound);
    Check(programming, "the programming runs: \"" + ItemText(dialog, kStatus) + "\"");
    const std::vector<std::wstring> extracted = NewFiles(imagesBefore, ImageFilesInTemp());
    Check(!extracted.empty(), "the image is extracted to the temp folder");
    return extracted;
}

void CheckRemoved(const std::vector<std::wstring>& files) {
    bool removed = true;
    for (const std::wstring& file : files) {
        removed = removed && GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES;
    }
    Check(removed, "the extracted DXP*.TMP is no longer in the temp folder");
}

// Another program asks the dialog to close during a run: the run is cancelled the
// normal way, no box is shown, and the program ends once the worker has finished.
void CloseDuringRun(HWND dialog, const std::string& port) {
    const std::vector<std::wstring> extracted = UpdateUntilProgramming(dialog, port);
    PostMessageW(dialog, WM_CLOSE, 0, 0);
    Check(WaitFor([&] { return ItemText(dialog, kUpdate) == "Cancelling..." || !IsWindow(dialog); },
                  kStepBound),
          "the run is being cancelled");
    Check(ProgramEnds(kRunBound), "the program ends after the cancelled run");
    HWND box = FindBox();
    Check(box == nullptr, "no box was left open");
    CheckRemoved(extracted);
}

// The session ends during a run: the dialog agrees, cancels the run, and returns from
// the end of the session only when the run has ended.
void SessionEndDuringRun(HWND dialog, const std::string& port) {
    const std::vector<std::wstring> extracted = UpdateUntilProgramming(dialog, port);
    DWORD_PTR agreed = 0;
    SendMessageTimeoutW(dialog, WM_QUERYENDSESSION, 0, 0, SMTO_BLOCK, 5000, &agreed);
    Check(agreed != 0, "the dialog lets the session end");
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(dialog, WM_ENDSESSION, TRUE, 0, SMTO_BLOCK, 60000, &ignored);
    CheckRemoved(extracted);
    Check(ProgramEnds(kRunBound), "the program ends");
}

void AutoMode(HWND dialog, const std::string& port) {
    Check(SelectedPort(dialog) == "<Auto>", "<Auto> is selected");
    // The case's port alone beside <Auto>: the run's Wine prefix maps none of the machine's
    // serial ports (new-wine-prefix.sh), so auto mode probes only the unit.
    const std::vector<std::string> entries = PortEntries(dialog);
    Check(entries.size() == 2 && entries.back() == port,
          "the list holds <Auto> and " + port + " alone");
    Press(dialog, kUpdate);
    const std::vector<std::string> boxes = BoxesUntil("Auto-update results:", IDOK, kRunBound);
    Check(boxes.size() == 1, "one box: the results");
    Check(Contains(boxes.back(), "SN68001234 on " + port +
                                     " successfully upgraded from 3.16.2 to current version."),
          "the results name the upgraded unit");
    WaitFor([&] { return ItemText(dialog, kUpdate) == "Update"; }, kStepBound);
    CheckIdle(dialog, "after the auto run");
}

std::string HiddenKey(HWND dialog, wchar_t key) {
    PressAlt(dialog, key);
    HWND box = nullptr;
    const std::string text = NextBox(box, kStepBound);
    if (box != nullptr) {
        Answer(box, IDOK);
    }
    return text;
}

// Started with /f: the first Force command clears the option.
void HiddenAndAbout(HWND dialog) {
    Check(HiddenKey(dialog, 'F') ==
              "Firmware update will not be forced, and instrument version will be checked "
              "before update.",
          "Alt+F after /f: not forced");
    Check(HiddenKey(dialog, 'B') ==
              "Internal bootloader check is now BYPASSED (use for previously programmed units).",
          "Alt+B: bypassed");
    Check(HiddenKey(dialog, '9') == "Do not try 9600 baud (38,400 only).", "Alt+9: 38,400 only");

    PostMessageW(dialog, WM_SYSCOMMAND, kAboutCommand, 0);
    HWND about = WaitForDialog(kAboutCaption, kStepBound);
    Check(about != nullptr, "the system menu's command 16 opens the About dialog");
    if (about == nullptr) {
        return;
    }
    RECT owner{};
    RECT box{};
    GetWindowRect(dialog, &owner);
    GetWindowRect(about, &box);
    const int across = (box.left - owner.left) - (owner.right - box.right);
    const int down = (box.top - owner.top) - (owner.bottom - box.bottom);
    Check(std::abs(across) <= 1 && std::abs(down) <= 1,
          "the About dialog is centred on the main dialog (" + std::to_string(across) + ", " +
              std::to_string(down) + " pixels off)");
    SYSTEMTIME now;
    GetLocalTime(&now);
    Check(ItemText(about, kProgramLine) == "ZanferUpdate Version " + kVersion, "the program line");
    Check(Contains(ItemText(about, kRightsLine), std::to_string(now.wYear)),
          "the rights notice names this year: " + ItemText(about, kRightsLine));
    Check(ItemText(about, kFirmwareLine) ==
              "Contains 6800 firmware v" + kVersion + " (B" + kBuildNumber + ")",
          "the firmware line");
    Check(ItemText(about, kReleaseLine) == "Release " + kProgramVersion + " of the program",
          "the release line: " + ItemText(about, kReleaseLine));
    CheckAboutLinesFit(about);
    Check(!Visible(about, kForce) && !Visible(about, kBuild), "the About's hidden buttons");
    Check(HiddenKey(about, 'F') ==
              "CAUTION! Firmware update will be forced, regardless of actual version. Ensure "
              "you have the proper instrument connected before upgrading!",
          "Alt+F in the About dialog: forced");
    Check(HiddenKey(about, '9') == "Try both 38,400 baud and 9600 baud.",
          "Alt+9 in the About dialog");
    Press(about, IDOK);
    Check(WaitFor([about] { return IsWindow(about) == FALSE; }, kStepBound),
          "OK closes the About dialog");
}

// Whether the system told a top-level window of this process of a device change.
bool g_deviceChangeSeen = false;

LRESULT CALLBACK WatchDeviceChanges(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DEVICECHANGE) {
        g_deviceChangeSeen = true;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Pumps this thread's messages for the given time.
void PumpMessages(Clock::duration duration) {
    const auto end = Clock::now() + duration;
    while (Clock::now() < end) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&msg);
        }
        std::this_thread::sleep_for(kPollStep);
    }
}

// The caller maps the port (dosdevices/comN) once this asks for it. Named in
// ZANFER_UPDATE_PORTS but not there yet, it is not listed until then. Whether Wine tells
// top-level windows of the mapping is seen by a window of the driver's own; Wine's
// device map does not list a port mapped so either. The device change is then sent as
// the system would (the data-less one that a new device node gives): the dialog reads
// the catalog again once devices have settled, finds the port there now and chooses it,
// as a port that has just come.
void DeviceChange(HWND dialog, const std::string& port) {
    WNDCLASSW watcherClass{};
    watcherClass.lpfnWndProc = WatchDeviceChanges;
    watcherClass.hInstance = GetModuleHandleW(nullptr);
    watcherClass.lpszClassName = L"ZanferDeviceChangeWatch";
    RegisterClassW(&watcherClass);
    HWND watcher = CreateWindowW(watcherClass.lpszClassName, L"", WS_OVERLAPPED, 0, 0, 0, 0,
                                 nullptr, nullptr, watcherClass.hInstance, nullptr);
    Check(watcher != nullptr, "a window watches for device changes");
    Check(EntryIndex(dialog, port) < 0, port + " is not listed before it is there");
    std::printf("map %s now\n", port.c_str());
    std::fflush(stdout);
    PumpMessages(kPastRefresh);
    std::printf("Wine %s WM_DEVICECHANGE when the port was mapped\n",
                g_deviceChangeSeen ? "sent" : "sent no");
    SendMessageTimeoutW(dialog, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0, SMTO_BLOCK, 5000,
                        nullptr);
    PumpMessages(kPastRefresh);
    Check(SelectedPort(dialog) == port, "after the refresh " + port + " is chosen");
    Check(EntryIndex(dialog, port) > 0 && PortEntries(dialog).front() == "<Auto>",
          "the refreshed list holds <Auto> and " + port);
    DestroyWindow(watcher);
}

// Writes what the screen shows of the window to a 24-bit BMP file.
bool SaveWindowPicture(HWND window, const std::wstring& path) {
    RECT frame;
    GetWindowRect(window, &frame);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, frame.left, frame.top, SRCCOPY);
    GdiFlush();
    const DWORD rowBytes = ((static_cast<DWORD>(width) * 3 + 3) / 4) * 4;
    const DWORD imageBytes = rowBytes * static_cast<DWORD>(height);
    BITMAPFILEHEADER header{};
    header.bfType = 0x4D42;  // "BM"
    header.bfOffBits = sizeof header + sizeof info.bmiHeader;
    header.bfSize = header.bfOffBits + imageBytes;
    bool written = false;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD done = 0;
        written = WriteFile(file, &header, sizeof header, &done, nullptr) &&
                  WriteFile(file, &info.bmiHeader, sizeof info.bmiHeader, &done, nullptr) &&
                  WriteFile(file, bits, imageBytes, &done, nullptr);
        CloseHandle(file);
    }
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return written;
}

// The pictures that README shows, into the folder that ZANFER_SCREENSHOTS names: the
// idle dialog, an update in progress, the About dialog.
void Screenshots(HWND dialog, const std::string& port) {
    wchar_t folder[MAX_PATH] = {};
    if (GetEnvironmentVariableW(L"ZANFER_SCREENSHOTS", folder, MAX_PATH) == 0) {
        Check(false, "ZANFER_SCREENSHOTS names the pictures' folder");
        return;
    }
    const std::wstring base = std::wstring(folder) + L"\\";
    SetForegroundWindow(dialog);
    std::this_thread::sleep_for(milliseconds(500));
    Check(SaveWindowPicture(dialog, base + L"windows-main-dialog-idle.bmp"), "idle picture");

    PostMessageW(dialog, WM_SYSCOMMAND, kAboutCommand, 0);
    HWND about = WaitForDialog(kAboutCaption, kStepBound);
    Check(about != nullptr, "the About dialog opens");
    if (about != nullptr) {
        std::this_thread::sleep_for(milliseconds(500));
        Check(SaveWindowPicture(about, base + L"windows-about-dialog.bmp"), "About picture");
        Press(about, IDOK);
        WaitFor([about] { return IsWindow(about) == FALSE; }, kStepBound);
    }

    ChoosePort(dialog, port);
    Press(dialog, kUpdate);
    const bool programming = WaitFor(
        [&] {
            HWND box = FindBox();
            if (box != nullptr) {
                Answer(box, IDOK);
            }
            return Ask(GetDlgItem(dialog, kProgress), PBM_GETPOS) >= 30;
        },
        kRunBound);
    Check(programming, "the programming runs");
    std::this_thread::sleep_for(milliseconds(300));
    Check(SaveWindowPicture(dialog, base + L"windows-main-dialog-updating.bmp"),
          "updating picture");
    PostMessageW(dialog, WM_CLOSE, 0, 0);
    Check(ProgramEnds(kRunBound), "the program ends after the cancelled run");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) {
        std::fputs("usage: dialog-driver CASE COMn ZANFERUPDATE_EXE [switches]\n", stderr);
        return 2;
    }
    // The dialog is per-monitor aware: its places and sizes are read unscaled.
    SetProcessDPIAware();
    const std::string scenario = Narrow(argv[1]);
    const std::string port = Narrow(argv[2]);
    if (!StartProgram(argv[3], argc > 4 ? argv[4] : L"")) {
        std::printf("FAILED: cannot start %s\n", Narrow(argv[3]).c_str());
        return 1;
    }
    HWND dialog = WaitForDialog(kCaption, seconds(60));
    Check(dialog != nullptr, "the main dialog shows with its caption");
    g_dialog = dialog;
    if (dialog == nullptr) {
        TerminateProcess(g_program.hProcess, 1);
        return 1;
    }
    if (scenario == "idle") {
        IdleDialog(dialog, port);
    } else if (scenario == "old-unit-updated" || scenario == "unicode-temp") {
        UpdateToSuccess(
            dialog, port,
            "SN68001234 on " + port + " successfully upgraded from 3.16.2 to current version.");
    } else if (scenario == "boot-loader-waiting") {
        UpdateToSuccess(
            dialog, port,
            "Instrument on " + port + " successfully loaded current version through bootloader.");
    } else if (scenario == "refused-model") {
        RefusedModel(dialog, port, "A 6800 was not detected.");
    } else if (scenario == "other-family") {
        RefusedModel(dialog, port,
                     "An Zanfer Instruments controller was detected on this port, but is not "
                     "supported by this update program. Please visit the Zanfer Instruments web "
                     "site and download the update program specifically for your instrument.");
    } else if (scenario == "resident-restart") {
        ResidentRestart(dialog, port);
    } else if (scenario == "power-cycle-advice") {
        PowerCycleAdvice(dialog, port);
    } else if (scenario == "cancel") {
        CancelMidProgramming(dialog, port);
    } else if (scenario == "auto") {
        AutoMode(dialog, port);
    } else if (scenario == "hidden-about") {
        HiddenAndAbout(dialog);
    } else if (scenario == "close-during-run") {
        CloseDuringRun(dialog, port);
    } else if (scenario == "session-end-during-run") {
        SessionEndDuringRun(dialog, port);
    } else if (scenario == "screenshots") {
        Screenshots(dialog, port);
    } else if (scenario == "device-change") {
        DeviceChange(dialog, port);
    } else {
        std::printf("unknown case %s\n", scenario.c_str());
        TerminateProcess(g_program.hProcess, 1);
        return 2;
    }
    if (IsWindow(dialog)) {
        Press(dialog, IDCANCEL);
        Check(ProgramEnds(kStepBound), "Close ends the program");
    }
    if (!ProgramEnds(milliseconds(0))) {
        TerminateProcess(g_program.hProcess, 1);
    }
    return g_failures > 0 ? 1 : 0;
}
