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

std::string Figures(const ProgressFigures& f, Detail detail = Detail::kAll) {
    std::string text = std::to_string(f.percent) + "%";
    if (f.totalBytes > 0 && detail == Detail::kAll) {
        text += "  " + FormatBytes(f.bytesSent) + " of " + FormatBytes(f.totalBytes);
    }
    if (f.bytesPerSecond > 0 && detail != Detail::kEssential) {
        text += "  " + FormatBytes(static_cast<uint64_t>(f.bytesPerSecond)) + "/s";
    }
    text += "  " + FormatDuration(f.secondsLeft) + " left";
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
    return LineColumns(Figures(figures));
}

std::string FormatProgressBar(const ProgressFigures& f, int width) {
    std::string figures;
    for (Detail detail : {Detail::kAll, Detail::kNoBytes, Detail::kEssential}) {
        figures = Figures(f, detail);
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
    return "progress " + Figures(f);
}

}  // namespace cli
