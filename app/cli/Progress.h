#pragma once
// Progress of one programming pass as a person reads it: percent, bytes sent, rate
// and time left. The programmer reports only a percentage; the bytes follow from the
// image size, the rate and time left from when the percentages arrive.

#include <cstdint>
#include <string>

namespace cli {

struct ProgressFigures {
    int percent = 0;
    uint64_t bytesSent = 0;
    uint64_t totalBytes = 0;
    double bytesPerSecond = 0;  // 0 while not yet known
    double secondsLeft = -1;    // negative while not yet known
};

// Turns the percentages of one pass into figures. A pass starts when the percentage
// first rises above 0; a fall back to 0 (the next port, or the second programming
// call) starts a new one.
class ProgressMeter {
public:
    explicit ProgressMeter(uint64_t totalBytes = 0) : m_total(totalBytes) {}
    void SetTotalBytes(uint64_t totalBytes) { m_total = totalBytes; }
    ProgressFigures Update(int percent, double nowSeconds);

private:
    uint64_t m_total;
    bool m_running = false;
    double m_startSeconds = 0;
    uint64_t m_startBytes = 0;
};

// "12.3 kB", "1.02 MB": decimal units, as transfer rates are usually given.
std::string FormatBytes(uint64_t bytes);
// "1:05", "12:00"; "--:--" when unknown.
std::string FormatDuration(double seconds);
// The terminal line: a bar that fills the width left over by the figures. Where the width
// is short the bytes go first, then the rate; the bar, the percentage and the time left
// stay. Each figure keeps its columns through the pass (blank or "--:--" while unknown),
// so at one width the bar ends in the same column from the first percent to the last.
std::string FormatProgressBar(const ProgressFigures& figures, int width);
// The width at which that line shows every figure beside a bar of useful length; the
// same through a pass.
int FullProgressBarColumns(const ProgressFigures& figures);
// The line written when the output is not a terminal.
std::string FormatProgressLine(const ProgressFigures& figures);

}  // namespace cli
