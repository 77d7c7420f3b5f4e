/*
 * Writes messages, a status, a progress bar and a block of lanes to one stream, redrawing the last
 * two in place on a terminal. Each public method that touches changing state takes m_mutex and
 * then calls the Locked helpers. Those expect the lock to be held already and must not call back
 * into the public methods, since the mutex is not recursive. Text that scrolls is written by
 * taking the bar or block off the screen, printing a line, and drawing again below it. A lane
 * number that matches no lane falls through to the unnamed output.
 */
#include "app/cli/Console.h"

#include <algorithm>

#include "app/cli/Text.h"
#include "platform/Terminal.h"

namespace cli {
namespace {

constexpr int kDefaultColumns = 80;
// Without a terminal a line every so many percent is enough for a log.
constexpr int kPlainPercentStep = 10;
// On a terminal the status text keeps at least this much room beside the bar.
constexpr int kMinStatusColumns = 20;
// A lane's bar with all its figures (percent, bytes, rate, time left) fits in this.
constexpr int kMaxLaneBarColumns = 72;

}  // namespace

Console::Console(FILE* out, bool quiet)
    : m_out(out), m_quiet(quiet), m_terminal(platform::IsTerminal(out)) {}

// The width is asked for at each draw, so a resized window takes effect the next time something is
// drawn.
int Console::Columns() const {
    int columns = platform::TerminalColumns(m_out);
    return columns > 0 ? columns : kDefaultColumns;
}

// The bar has no line feed, so the cursor still rests on its line and other text would run on from
// it. Flushing is left to the caller.
void Console::ClearBarLocked() {
    if (m_barShown) {
        fputs("\r\033[K", m_out);  // carriage return, erase to end of line
        m_barShown = false;
    }
}

void Console::DrawBarLocked() {
    int columns = Columns() - 1;  // the last column would make some terminals wrap
    std::string line;
    if (m_haveFigures) {
        // The bar and its figures come first: the status beside them says little more
        // while data is going out, so it gets what they leave and is shortened.
        int barColumns = columns;
        // With 80 columns, 79 are usable and 79 * 3 / 5 = 47 go to the bar, or more if its full
        // figures need it, but not over 79. At 40 usable columns or fewer the bar may take them
        // all.
        if (!m_status.empty() && columns > 2 * kMinStatusColumns) {
            barColumns =
                std::min(columns, std::max(columns * 3 / 5, FullProgressBarColumns(m_figures)));
        }
        line = FormatProgressBar(m_figures, barColumns);
    }
    if (!m_status.empty()) {
        int room = columns - static_cast<int>(line.size()) - (line.empty() ? 0 : 2);
        // Room for the three dots and at least one character of the status is needed. With 30
        // columns left, a status of 40 characters becomes its first 27 and the dots.
        if (room > 3) {
            std::string status = m_status;
            if (static_cast<int>(status.size()) > room) {
                status = status.substr(0, room - 3) + "...";
            }
            line += (line.empty() ? "" : "  ") + status;
        }
    }
    fputs("\r\033[K", m_out);
    fputs(line.c_str(), m_out);
    fflush(m_out);
    m_barShown = true;
}

bool Console::LanesInPlace() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lanesInPlace;
}

void Console::Message(const std::string& text, int lane) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (Lane* own = FindLane(lane)) {
        LaneMessageLocked(*own, text);
        return;
    }
    // Forgetting the status keeps an outdated one from reappearing beside the bar, and lets the
    // same status text be shown again after this message.
    m_status.clear();
    if (m_quiet) {
        return;
    }
    ClearBarLocked();
    ClearLanesLocked();
    fprintf(m_out, "%s\n", VisibleText(text).c_str());
    fflush(m_out);
    // A bar at 100 percent is not put back, so the messages after a finished transfer stand alone.
    if (m_terminal && m_haveFigures && m_figures.percent > 0 && m_figures.percent < 100) {
        DrawBarLocked();
    }
    DrawLanesLocked();
}

void Console::Status(const std::string& text, int lane) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (Lane* own = FindLane(lane)) {
        LaneStatusLocked(*own, text);
        return;
    }
    // The comparison uses the text as it would be shown. An empty text leaves the former status in
    // place.
    std::string visible = VisibleText(text);
    if (visible == m_status || visible.empty()) {
        return;
    }
    m_status = visible;
    if (m_quiet) {
        return;
    }
    if (m_terminal) {
        DrawBarLocked();
    } else {
        fprintf(m_out, "%s\n", m_status.c_str());
        fflush(m_out);
    }
}

// Plain output gets its first line at the first percent above 0, then one per ten percent gained.
// After a line at 3, 12 is skipped and 13 is written. 100 is written once even if the last line
// was at 95, and 0 resets lastPercent for a new transfer.
bool Console::PlainLineDue(const ProgressFigures& figures, int& lastPercent) {
    if (figures.percent == 0) {
        lastPercent = -1;
        return false;
    }
    if (lastPercent < 0 || figures.percent >= lastPercent + kPlainPercentStep ||
        (figures.percent == 100 && lastPercent != 100)) {
        lastPercent = figures.percent;
        return true;
    }
    return false;
}

void Console::Progress(const ProgressFigures& figures, int lane) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (Lane* own = FindLane(lane)) {
        LaneProgressLocked(*own, figures);
        return;
    }
    if (figures.percent == 0 && !m_haveFigures) {
        return;
    }
    m_figures = figures;
    m_haveFigures = figures.percent > 0;
    if (m_quiet) {
        return;
    }
    if (m_terminal) {
        if (m_haveFigures) {
            DrawBarLocked();
        }
        return;
    }
    if (PlainLineDue(figures, m_lastPlainPercent)) {
        fprintf(m_out, "%s\n", FormatProgressLine(figures).c_str());
        fflush(m_out);
    }
}

void Console::BeginLanes(const std::vector<std::string>& names, bool inPlace) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ClearBarLocked();
    // The block must go before the state below is reset, while the number of lines it takes up on
    // the screen is still known.
    ClearLanesLocked();
    m_lanesInPlace = m_terminal && inPlace;
    m_lanes.clear();
    m_nameWidth = 0;
    m_nextLane = 0;
    m_footer.clear();
    for (const std::string& name : names) {
        m_lanes.emplace_back();
        m_lanes.back().id = m_nextLane++;
        m_lanes.back().name = VisibleText(name);
        // The width only grows until the next BeginLanes, even when a lane is dropped. LaneLine
        // subtracts a name's size from it without a sign, so it must not be smaller than any
        // lane's name.
        m_nameWidth = std::max(m_nameWidth, m_lanes.back().name.size());
    }
}

void Console::EndLanes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ClearLanesLocked();
    m_lanes.clear();
    m_footer.clear();
    fflush(m_out);
}

int Console::AddLane(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ClearLanesLocked();
    m_lanes.emplace_back();
    // Numbers come from a counter and not from the lane's position: with lanes 0, 1 and 2,
    // dropping 1 and adding another gives 3.
    m_lanes.back().id = m_nextLane++;
    m_lanes.back().name = VisibleText(name);
    m_nameWidth = std::max(m_nameWidth, m_lanes.back().name.size());
    DrawLanesLocked();
    return m_lanes.back().id;
}

void Console::DropLane(int lane) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ClearLanesLocked();
    std::erase_if(m_lanes, [lane](const Lane& l) { return l.id == lane; });
    DrawLanesLocked();
}

void Console::Footer(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::string visible = VisibleText(text);
    if (visible == m_footer) {
        return;
    }
    m_footer = visible;
    if (m_quiet) {
        return;
    }
    if (m_lanesInPlace) {
        // The footer may appear or vanish here and change the number of lines, so the old block is
        // erased before the new one is drawn.
        ClearLanesLocked();
        DrawLanesLocked();
        return;
    }
    ClearBarLocked();
    fprintf(m_out, "%s\n", m_footer.c_str());
    fflush(m_out);
}

// kNoLane is -1 and the numbers start at 0, so it matches nothing. The pointer is good only while
// the lock is held, because adding or dropping a lane can move the others.
Console::Lane* Console::FindLane(int lane) {
    for (Lane& l : m_lanes) {
        if (l.id == lane) {
            return &l;
        }
    }
    return nullptr;
}

// The lane's line shows its last message too, so that a finished port says how it ended.
void Console::LaneMessageLocked(Lane& lane, const std::string& text) {
    // Stored even when quiet. A later status with the same text counts as a repeat and is not
    // written.
    lane.status = VisibleText(text);
    if (m_quiet) {
        return;
    }
    ClearLanesLocked();
    fprintf(m_out, "%s: %s\n", lane.name.c_str(), lane.status.c_str());
    fflush(m_out);
    DrawLanesLocked();
}

void Console::LaneStatusLocked(Lane& lane, const std::string& text) {
    std::string visible = VisibleText(text);
    if (visible == lane.status || visible.empty()) {
        return;
    }
    lane.status = visible;
    if (m_quiet) {
        return;
    }
    if (m_lanesInPlace) {
        // No erasing is needed first: the number of lines is unchanged, so the block is
        // overwritten line by line.
        DrawLanesLocked();
        return;
    }
    fprintf(m_out, "%s: %s\n", lane.name.c_str(), lane.status.c_str());
    fflush(m_out);
}

void Console::LaneProgressLocked(Lane& lane, const ProgressFigures& figures) {
    lane.figures = figures;
    lane.haveFigures = figures.percent > 0;
    if (m_quiet) {
        return;
    }
    if (m_lanesInPlace) {
        DrawLanesLocked();
        return;
    }
    if (PlainLineDue(figures, lane.lastPlainPercent)) {
        fprintf(m_out, "%s: %s\n", lane.name.c_str(), FormatProgressLine(figures).c_str());
        fflush(m_out);
    }
}

// The block's lines each end with a line feed, so the cursor rests below the block and
// goes back up by as many lines to redraw it or take it away.
void Console::ClearLanesLocked() {
    if (m_lanesShown) {
        // Uses the number of lines last drawn, not m_lanes.size(), since lanes may have changed
        // since then.
        fprintf(m_out, "\033[%zuA\r\033[J", m_shownLines);  // up, erase to end of screen
        m_lanesShown = false;
        m_shownLines = 0;
    }
}

void Console::DrawLanesLocked() {
    if (!m_lanesInPlace || m_quiet || (m_lanes.empty() && m_footer.empty())) {
        return;
    }
    // Drawing over a block that is still shown is right only if it keeps its number of lines.
    // Callers that change the number clear it first.
    if (m_lanesShown) {
        fprintf(m_out, "\033[%zuA", m_shownLines);
    }
    const int columns = Columns() - 1;  // the last column would make some terminals wrap
    for (const Lane& lane : m_lanes) {
        fprintf(m_out, "\r\033[K%s\n", LaneLine(lane, columns).c_str());
    }
    std::size_t lines = m_lanes.size();
    if (!m_footer.empty()) {
        std::string footer = m_footer;
        if (static_cast<int>(footer.size()) > columns && columns > 3) {
            footer = footer.substr(0, static_cast<std::size_t>(columns - 3)) + "...";
        }
        fprintf(m_out, "\r\033[K%s\n", footer.c_str());
        ++lines;
    }
    fflush(m_out);
    m_lanesShown = true;
    m_shownLines = lines;
}

std::string Console::LaneLine(const Lane& lane, int columns) const {
    std::string line = lane.name + std::string(m_nameWidth - lane.name.size(), ' ');
    // The 2 is the gap before the next item. With 79 columns and names 8 wide, 69 remain and the
    // bar takes them all, leaving no status. With 159, the bar takes 72 of 149 and 75 remain for
    // the status.
    int rest = columns - static_cast<int>(line.size()) - 2;
    // The figures come first: a port's status says little more while its bar runs, and
    // gets the room that a wide terminal leaves.
    if (lane.haveFigures && rest > kMinStatusColumns) {
        const int barColumns = std::min(rest, kMaxLaneBarColumns);
        line += "  " + FormatProgressBar(lane.figures, barColumns);
        rest -= barColumns + 2;
    }
    if (!lane.status.empty() && rest > kMinStatusColumns) {
        line += "  " + lane.status;
    }
    // A line that wrapped would fill two rows, and the count used to move the cursor back up would
    // then be too small.
    if (static_cast<int>(line.size()) > columns && columns > 3) {
        line = line.substr(0, static_cast<std::size_t>(columns - 3)) + "...";
    }
    return line;
}

void Console::EndProgress() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ClearBarLocked();
    m_haveFigures = false;
    m_status.clear();
    m_lastPlainPercent = -1;
    fflush(m_out);
}

void Console::Error(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ClearBarLocked();
    ClearLanesLocked();
    // Both streams may lead to the same screen, so the erasing must get there before the error
    // text does.
    fflush(m_out);
    fprintf(stderr, "%s\n", VisibleText(text).c_str());
    fflush(stderr);
    // Only the lanes come back at once; the single bar returns with the next status or progress
    // that draws it.
    DrawLanesLocked();
}

}  // namespace cli
