#pragma once
// Where a run's text goes: the sequence's messages, its status line and the progress.
// On a terminal the progress is one bar redrawn in place below the messages; elsewhere
// (a pipe, a log file) it is a plain line now and then. Any thread may call; one lock
// keeps a message from landing inside a half-drawn bar.

#include <cstdio>
#include <mutex>
#include <string>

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

    // A message of the sequence, or any other line for the user.
    void Message(const std::string& text);
    // The status line: shown beside the bar on a terminal, as a line of its own elsewhere.
    // A status that repeats the one shown is not shown again.
    void Status(const std::string& text);
    void Progress(const ProgressFigures& figures);
    // Ends the bar (if drawn) so the next text starts on a fresh line.
    void EndProgress();
    // Always shown, on stderr.
    void Error(const std::string& text);

private:
    void ClearBarLocked();
    void DrawBarLocked();
    int Columns() const;

    std::mutex m_mutex;
    FILE* m_out;
    bool m_quiet;
    bool m_terminal;
    bool m_barShown = false;
    bool m_haveFigures = false;
    ProgressFigures m_figures;
    int m_lastPlainPercent = -1;
    std::string m_status;
};

}  // namespace cli
