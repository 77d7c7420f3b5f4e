#pragma once
// Where a run's text goes: the sequence's messages, its status line and the progress.
// On a terminal the progress is one bar redrawn in place below the messages; elsewhere
// (a pipe, a log file) it is a plain line now and then. Any thread may call; one lock
// keeps a message from landing inside a half-drawn bar, and every line whole.
//
// Several ports updated at once each get a lane. On a terminal every lane is a line of
// its own (name, bar, status) in a block below the messages, redrawn in place; elsewhere
// every line a lane writes begins with its port's name, and no escape code is written.

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "app/cli/Progress.h"

namespace cli {

class Console {
public:
    // out: where the human-readable text goes (stdout, or stderr when stdout carries
    // JSON). quiet: nothing but Error() is written.
    Console(FILE* out, bool quiet);
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    bool Quiet() const { return m_quiet; }
    // The lanes are drawn in place (a terminal), not as a line per change.
    bool LanesInPlace() const;

    // Not a lane: the one bar, and lines without a port's name.
    static constexpr int kNoLane = -1;

    // One lane per name, numbered from 0 in this order, until EndLanes. inPlace false:
    // plain named lines even on a terminal, for when other output (a trace) goes to the
    // same screen outside the console and would tear a redrawn block.
    void BeginLanes(const std::vector<std::string>& names, bool inPlace = true);
    void EndLanes();
    // Between BeginLanes and EndLanes, for units that come and go: a lane of its own for
    // the name (its number is returned, never one given before), and the lane taken away.
    int AddLane(const std::string& name);
    void DropLane(int lane);
    // A line below the lanes, such as a running tally: on a terminal the last line of
    // the redrawn block (while lanes are begun), elsewhere a line whenever it changes.
    void Footer(const std::string& text);

    // A message of the sequence, or any other line for the user.
    void Message(const std::string& text, int lane = kNoLane);
    // The status line: shown beside the bar on a terminal, as a line of its own elsewhere.
    // A status that repeats the one shown is not shown again.
    void Status(const std::string& text, int lane = kNoLane);
    void Progress(const ProgressFigures& figures, int lane = kNoLane);
    // Ends the bar (if drawn) so the next text starts on a fresh line.
    void EndProgress();
    // Always shown, on stderr.
    void Error(const std::string& text);

private:
    struct Lane {
        int id = 0;
        std::string name;
        std::string status;
        bool haveFigures = false;
        ProgressFigures figures;
        int lastPlainPercent = -1;
    };

    void ClearBarLocked();
    void DrawBarLocked();
    int Columns() const;
    // Whether figures are worth a plain line after the last one written at lastPercent.
    static bool PlainLineDue(const ProgressFigures& figures, int& lastPercent);
    void LaneMessageLocked(Lane& lane, const std::string& text);
    void LaneStatusLocked(Lane& lane, const std::string& text);
    void LaneProgressLocked(Lane& lane, const ProgressFigures& figures);
    // The lanes' block on a terminal: taken off the screen before other text is written
    // above it, and drawn again below that text.
    void ClearLanesLocked();
    void DrawLanesLocked();
    std::string LaneLine(const Lane& lane, int columns) const;
    Lane* FindLane(int lane);

    mutable std::mutex m_mutex;
    FILE* m_out;
    bool m_quiet;
    bool m_terminal;
    bool m_barShown = false;
    bool m_haveFigures = false;
    ProgressFigures m_figures;
    int m_lastPlainPercent = -1;
    std::string m_status;
    std::vector<Lane> m_lanes;
    std::size_t m_nameWidth = 0;
    bool m_lanesInPlace = false;
    bool m_lanesShown = false;
    std::size_t m_shownLines = 0;  // lines of the block on the screen now
    int m_nextLane = 0;
    std::string m_footer;
};

}  // namespace cli
