#include "app/cli/Progress.h"

#include <gtest/gtest.h>

#include <cstring>

using cli::FormatBytes;
using cli::FormatDuration;
using cli::ProgressMeter;

TEST(Progress, RateAndTimeLeftFollowFromThePercentagesSinceThePassBegan) {
    ProgressMeter meter(100000);
    auto first = meter.Update(10, 5.0);  // the pass starts here: no rate yet
    EXPECT_EQ(first.bytesSent, 10000u);
    EXPECT_EQ(first.bytesPerSecond, 0);
    EXPECT_LT(first.secondsLeft, 0);
    auto later = meter.Update(30, 7.0);  // 20000 bytes in 2 s
    EXPECT_DOUBLE_EQ(later.bytesPerSecond, 10000);
    EXPECT_DOUBLE_EQ(later.secondsLeft, 7.0);
    EXPECT_EQ(meter.Update(100, 14.0).secondsLeft, 0);
}

TEST(Progress, AFallToZeroStartsANewPass) {
    ProgressMeter meter(1000);
    meter.Update(50, 1.0);
    meter.Update(100, 2.0);
    EXPECT_EQ(meter.Update(0, 3.0).bytesSent, 0u);
    EXPECT_EQ(meter.Update(20, 10.0).bytesPerSecond, 0);  // new start line, no stale rate
    EXPECT_DOUBLE_EQ(meter.Update(40, 11.0).bytesPerSecond, 200);
}

TEST(Progress, PercentIsKeptWithinBounds) {
    ProgressMeter meter(1000);
    EXPECT_EQ(meter.Update(150, 1).percent, 100);
    EXPECT_EQ(meter.Update(-5, 1).percent, 0);
}

TEST(Progress, Formatting) {
    EXPECT_EQ(FormatBytes(999), "999 B");
    EXPECT_EQ(FormatBytes(424368), "424.4 kB");
    EXPECT_EQ(FormatBytes(1500000), "1.50 MB");
    EXPECT_EQ(FormatDuration(-1), "--:--");
    EXPECT_EQ(FormatDuration(65.4), "1:05");
    EXPECT_EQ(FormatDuration(600), "10:00");

    cli::ProgressFigures f;
    f.percent = 50;
    f.bytesSent = 212000;
    f.totalBytes = 424000;
    f.bytesPerSecond = 3840;
    f.secondsLeft = 55;
    std::string bar = cli::FormatProgressBar(f, 80);
    EXPECT_EQ(bar.size(), 80u) << bar;
    EXPECT_NE(bar.find("]  50%  212.0 kB of 424.0 kB    3.8 kB/s   0:55 left"), std::string::npos)
        << bar;
    size_t filled = bar.find_first_not_of('#', 1) - 1;
    size_t width = bar.find(']') - 1;
    EXPECT_EQ(filled, width / 2);
    EXPECT_EQ(cli::FormatProgressLine(f),
              "progress 50%  212.0 kB of 424.0 kB  3.8 kB/s  0:55 left");
}

// A narrow line gives up the bytes, then the rate, never the bar, the percentage or the
// time left, and never runs past its width. Before the rate is known its columns are
// blank, so the bar is as wide as it will be once the figures come.
TEST(Progress, ANarrowBarKeepsThePercentageAndTheTimeLeft) {
    cli::ProgressFigures known;
    known.percent = 13;
    known.bytesSent = 55200;
    known.totalBytes = 424400;
    known.bytesPerSecond = 15900;
    known.secondsLeft = 23;
    cli::ProgressFigures unknown = known;
    unknown.bytesPerSecond = 0;
    unknown.secondsLeft = -1;
    struct Case {
        int width;
        const char* known;    // the figures once the rate is known
        const char* unknown;  // the same moment before it is
    };
    const Case cases[] = {
        {80, "]  13%   55.2 kB of 424.4 kB   15.9 kB/s   0:23 left",
         "]  13%   55.2 kB of 424.4 kB              --:-- left"},
        {63, "]  13%   55.2 kB of 424.4 kB   15.9 kB/s   0:23 left",
         "]  13%   55.2 kB of 424.4 kB              --:-- left"},
        {62, "]  13%   15.9 kB/s   0:23 left", "]  13%              --:-- left"},
        {41, "]  13%   15.9 kB/s   0:23 left", "]  13%              --:-- left"},
        {40, "]  13%   0:23 left", "]  13%  --:-- left"},
        {29, "]  13%   0:23 left", "]  13%  --:-- left"},
        {20, "]  13%   0:23 left", "]  13%  --:-- left"},
    };
    EXPECT_EQ(cli::FullProgressBarColumns(known), 63);
    EXPECT_EQ(cli::FullProgressBarColumns(unknown), 63);
    for (const Case& c : cases) {
        const std::string bar = cli::FormatProgressBar(known, c.width);
        EXPECT_EQ(static_cast<int>(bar.size()), c.width) << bar;
        EXPECT_EQ(bar.rfind(c.known), bar.size() - std::strlen(c.known)) << bar;
        EXPECT_EQ(bar.rfind("[", 0), 0u) << bar;
        const std::string before = cli::FormatProgressBar(unknown, c.width);
        EXPECT_EQ(before.size(), bar.size()) << before;
        EXPECT_EQ(before.rfind(c.unknown), before.size() - std::strlen(c.unknown)) << before;
        EXPECT_EQ(before.find(']'), bar.find(']')) << before << "\n" << bar;
    }
}

// As a pass goes on the figures grow (one digit of percent to three, bytes to the next
// unit, a rate that falls from kB/s to B/s): the bar's end stays in its column.
TEST(Progress, TheBarKeepsItsWidthThroughAPass) {
    struct Stage {
        int percent;
        uint64_t sent;
        double rate;
        double left;
    };
    const Stage stages[] = {
        {1, 10200, 0, -1},      {9, 91800, 3800, 245},    {50, 510000, 999, 510},
        {98, 999600, 15900, 1}, {100, 1020000, 16000, 0},
    };
    for (int width : {80, 50, 30}) {
        std::size_t end = std::string::npos;
        for (const Stage& s : stages) {
            cli::ProgressFigures f;
            f.percent = s.percent;
            f.bytesSent = s.sent;
            f.totalBytes = 1020000;
            f.bytesPerSecond = s.rate;
            f.secondsLeft = s.left;
            const std::string bar = cli::FormatProgressBar(f, width);
            EXPECT_EQ(static_cast<int>(bar.size()), width) << bar;
            if (end == std::string::npos) {
                end = bar.find(']');
            }
            EXPECT_EQ(bar.find(']'), end) << width << ": " << bar;
        }
    }
}
