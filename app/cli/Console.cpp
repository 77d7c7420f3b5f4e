#include "app/cli/Console.h"

#include "app/cli/Text.h"
#include "platform/Terminal.h"

namespace cli {
namespace {

constexpr int DEFAULT_COLUMNS = 80;
// Without a terminal a line every so many percent is enough for a log.
constexpr int PLAIN_PERCENT_STEP = 10;
// On a terminal the status text keeps at least this much room beside the bar.
constexpr int MIN_STATUS_COLUMNS = 20;

}  // namespace

Console::Console(FILE* out, bool quiet)
    : m_out(out), m_quiet(quiet), m_terminal(platform::IsTerminal(out)) {}

int Console::Columns() const {
    int columns = platform::TerminalColumns(m_out);
    return columns > 0 ? columns : DEFAULT_COLUMNS;
}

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
        int barColumns = columns;
        if (!m_status.empty() && columns > 2 * MIN_STATUS_COLUMNS)
            barColumns = columns * 3 / 5;
        line = FormatProgressBar(m_figures, barColumns);
    }
    if (!m_status.empty()) {
        int room = columns - static_cast<int>(line.size()) - (line.empty() ? 0 : 2);
        if (room > 3) {
            std::string status = m_status;
            if (static_cast<int>(status.size()) > room)
                status = status.substr(0, room - 3) + "...";
            line += (line.empty() ? "" : "  ") + status;
        }
    }
    fputs("\r\033[K", m_out);
    fputs(line.c_str(), m_out);
    fflush(m_out);
    m_barShown = true;
}

void Console::Message(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_status.clear();
    if (m_quiet)
        return;
    ClearBarLocked();
    fprintf(m_out, "%s\n", VisibleText(text).c_str());
    fflush(m_out);
    if (m_terminal && m_haveFigures && m_figures.percent > 0 && m_figures.percent < 100) {
        DrawBarLocked();
    }
}

void Console::Status(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string visible = VisibleText(text);
    if (visible == m_status || visible.empty())
        return;
    m_status = visible;
    if (m_quiet)
        return;
    if (m_terminal) {
        DrawBarLocked();
    } else {
        fprintf(m_out, "%s\n", m_status.c_str());
        fflush(m_out);
    }
}

void Console::Progress(const ProgressFigures& figures) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (figures.percent == 0 && !m_haveFigures)
        return;
    m_figures = figures;
    m_haveFigures = figures.percent > 0;
    if (m_quiet)
        return;
    if (m_terminal) {
        if (m_haveFigures)
            DrawBarLocked();
        return;
    }
    if (figures.percent == 0) {
        m_lastPlainPercent = -1;
        return;
    }
    if (m_lastPlainPercent < 0 || figures.percent >= m_lastPlainPercent + PLAIN_PERCENT_STEP ||
        (figures.percent == 100 && m_lastPlainPercent != 100)) {
        m_lastPlainPercent = figures.percent;
        fprintf(m_out, "%s\n", FormatProgressLine(figures).c_str());
        fflush(m_out);
    }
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
    fflush(m_out);
    fprintf(stderr, "%s\n", VisibleText(text).c_str());
    fflush(stderr);
}

}  // namespace cli
