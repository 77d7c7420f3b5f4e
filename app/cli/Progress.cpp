#include "app/cli/Progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace cli {
namespace {

// Below this the first percent's arrival says too little about the rate.
constexpr double kMinSecondsForRate = 0.5;
constexpr int kMinBarWidth = 10;

// How much of the figures a line shows. A short line gives up the bytes first, then the
// rate; the percentage and the time left are what a person waiting wants, so they stay.
enum class Detail { kAll, kNoBytes, kEssential };

// On the bar every figure keeps its columns from the pass's first percent: blank (the
// rate) or "--:--" (the time left) until known, right-aligned as it grows. The bar and
// the status beside it then stay where they are while the figures change.
constexpr std::size_t kPercentColumns = 4;  // "100%"
constexpr std::size_t kRateColumns = 10;    // "999.9 kB/s"
constexpr std::size_t kTimeColumns = 5;     // "59:59", "--:--"

std::string PadLeft(const std::string& text, std::size_t columns) {
    return text.size() >= columns ? text : std::string(columns - text.size(), ' ') + text;
}

// The widest the bytes sent can read on the way to total: the largest figure of each
// unit up to total ("999 B", "1000.0 kB" just below a megabyte, total itself).
std::size_t BytesColumns(uint64_t total) {
    std::size_t columns = 0;
    for (uint64_t bytes : {uint64_t{999}, uint64_t{999'999}, total}) {
        columns = std::max(columns, FormatBytes(std::min(bytes, total)).size());
    }
    return columns;
}

enum class Layout { kPlain, kFixedColumns };

std::string Figures(const ProgressFigures& f, Detail detail, Layout layout) {
    const bool fixed = layout == Layout::kFixedColumns;
    const std::string percent = std::to_string(f.percent) + "%";
    std::string text = fixed ? PadLeft(percent, kPercentColumns) : percent;
    if (f.totalBytes > 0 && detail == Detail::kAll) {
        const std::string sent = FormatBytes(f.bytesSent);
        text += "  " + (fixed ? PadLeft(sent, BytesColumns(f.totalBytes)) : sent) + " of " +
                FormatBytes(f.totalBytes);
    }
    if (detail != Detail::kEssential) {
        const std::string rate = f.bytesPerSecond > 0
                                     ? FormatBytes(static_cast<uint64_t>(f.bytesPerSecond)) + "/s"
                                     : std::string();
        if (fixed) {
            text += "  " + PadLeft(rate, kRateColumns);
        } else if (!rate.empty()) {
            text += "  " + rate;
        }
    }
    const std::string left = FormatDuration(f.secondsLeft);
    text += "  " + (fixed ? PadLeft(left, kTimeColumns) : left) + " left";
    return text;
}

// "[", "] " around the bar.
constexpr int kBarFrameColumns = 3;

int LineColumns(const std::string& figures) {
    return static_cast<int>(figures.size()) + kBarFrameColumns + kMinBarWidth;
}

}  // namespace

ProgressFigures ProgressMeter::Update(int percent, double nowSeconds) {
    ProgressFigures f;
    f.percent = std::clamp(percent, 0, 100);
    f.totalBytes = m_total;
    f.bytesSent = m_total * static_cast<uint64_t>(f.percent) / 100;
    if (f.percent == 0) {
        m_running = false;
        return f;
    }
    if (!m_running) {
        // The first percentage seen is the start line: what came before it is unknown.
        m_running = true;
        m_startSeconds = nowSeconds;
        m_startBytes = f.bytesSent;
        return f;
    }
    double elapsed = nowSeconds - m_startSeconds;
    if (elapsed >= kMinSecondsForRate && f.bytesSent > m_startBytes) {
        f.bytesPerSecond = static_cast<double>(f.bytesSent - m_startBytes) / elapsed;
        f.secondsLeft = static_cast<double>(f.totalBytes - f.bytesSent) / f.bytesPerSecond;
    }
    if (f.percent == 100) {
        f.secondsLeft = 0;
    }
    return f;
}

std::string FormatBytes(uint64_t bytes) {
    char text[32];
    if (bytes < 1000) {
        snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    } else if (bytes < 1000 * 1000) {
        snprintf(text, sizeof text, "%.1f kB", static_cast<double>(bytes) / 1e3);
    } else {
        snprintf(text, sizeof text, "%.2f MB", static_cast<double>(bytes) / 1e6);
    }
    return text;
}

std::string FormatDuration(double seconds) {
    if (seconds < 0 || !std::isfinite(seconds)) {
        return "--:--";
    }
    long total = std::lround(seconds);
    char text[32];
    snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

int FullProgressBarColumns(const ProgressFigures& figures) {
    return LineColumns(Figures(figures, Detail::kAll, Layout::kFixedColumns));
}

std::string FormatProgressBar(const ProgressFigures& f, int width) {
    std::string figures;
    for (Detail detail : {Detail::kAll, Detail::kNoBytes, Detail::kEssential}) {
        figures = Figures(f, detail, Layout::kFixedColumns);
        if (LineColumns(figures) <= width) {
            break;
        }
    }
    // Below the shortest useful bar the bar narrows further rather than the figures.
    int barWidth = std::max(1, width - static_cast<int>(figures.size()) - kBarFrameColumns);
    int filled = barWidth * f.percent / 100;
    std::string line =
        "[" + std::string(filled, '#') + std::string(barWidth - filled, '.') + "] " + figures;
    if (static_cast<int>(line.size()) > width && width > 0) {
        line.resize(width);
    }
    return line;
}

std::string FormatProgressLine(const ProgressFigures& f) {
    return "progress " + Figures(f, Detail::kAll, Layout::kPlain);
}

}  // namespace cli
