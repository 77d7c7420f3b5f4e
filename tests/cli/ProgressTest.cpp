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
    EXPECT_NE(bar.find("50%  212.0 kB of 424.0 kB  3.8 kB/s  0:55 left"), std::string::npos) << bar;
    size_t filled = bar.find_first_not_of('#', 1) - 1;
    size_t width = bar.find(']') - 1;
    EXPECT_EQ(filled, width / 2);
    EXPECT_EQ(cli::FormatProgressLine(f),
              "progress 50%  212.0 kB of 424.0 kB  3.8 kB/s  0:55 left");
}

// A narrow line gives up the bytes, then the rate, never the bar, the percentage or the
// time left, and never runs past its width.
TEST(Progress, ANarrowBarKeepsThePercentageAndTheTimeLeft) {
    cli::ProgressFigures f;
    f.percent = 13;
    f.bytesSent = 55200;
    f.totalBytes = 424400;
    f.bytesPerSecond = 15900;
    f.secondsLeft = 23;
    struct Case {
        int width;
        const char* figures;
    };
    const Case cases[] = {
        {80, "] 13%  55.2 kB of 424.4 kB  15.9 kB/s  0:23 left"},
        {59, "] 13%  55.2 kB of 424.4 kB  15.9 kB/s  0:23 left"},
        {58, "] 13%  15.9 kB/s  0:23 left"},
        {38, "] 13%  15.9 kB/s  0:23 left"},
        {37, "] 13%  0:23 left"},
        {27, "] 13%  0:23 left"},
        {20, "] 13%  0:23 left"},
    };
    EXPECT_EQ(cli::FullProgressBarColumns(f), 59);
    for (const Case& c : cases) {
        const std::string bar = cli::FormatProgressBar(f, c.width);
        EXPECT_EQ(static_cast<int>(bar.size()), c.width) << bar;
        EXPECT_EQ(bar.rfind(c.figures), bar.size() - std::strlen(c.figures)) << bar;
        EXPECT_EQ(bar.rfind("[", 0), 0u) << bar;
    }
}
