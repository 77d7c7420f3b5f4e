// The console's lanes, for ports updated at once: whole lines that name their port when
// the output is a file or a pipe, and a block of lines redrawn in place on a real
// terminal (a pseudo-terminal here).

#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/cli/Console.h"
#include "tests/support/PtyPair.h"

using cli::Console;
using cli::ProgressFigures;

namespace {

std::string ReadAll(std::FILE* file) {
    std::rewind(file);
    std::string text;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
        text.append(buffer, got);
    }
    return text;
}

ProgressFigures Percent(int percent) {
    ProgressFigures figures;
    figures.percent = percent;
    figures.totalBytes = 1000;
    figures.bytesSent = 10u * static_cast<uint64_t>(percent);
    return figures;
}

}  // namespace

// Ports that write at the same time, in a file: every line whole, naming its port,
// each port's lines in the order written, and no escape code.
TEST(ConsoleLanes, LinesOfPortsThatWriteTogetherStayWholeAndNamed) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const std::vector<std::string> names = {"ttyUSB0", "ttyUSB1", "ttyUSB2"};
    constexpr int kMessages = 200;
    {
        Console console(file, false);
        console.BeginLanes(names);
        std::vector<std::thread> writers;
        for (int lane = 0; lane < static_cast<int>(names.size()); ++lane) {
            writers.emplace_back([&console, lane] {
                for (int i = 0; i < kMessages; ++i) {
                    console.Status("step " + std::to_string(i), lane);
                    console.Message("message " + std::to_string(i), lane);
                    console.Progress(Percent(i % 100 + 1), lane);
                }
            });
        }
        for (std::thread& writer : writers) {
            writer.join();
        }
        console.EndLanes();
        console.Message("after the lanes");
    }
    const std::string text = ReadAll(file);
    std::fclose(file);
    EXPECT_EQ(text.find('\033'), std::string::npos);
    std::vector<int> next(names.size(), 0);
    std::istringstream lines(text);
    std::string last;
    for (std::string line; std::getline(lines, line);) {
        last = line;
        if (line == "after the lanes") {
            continue;
        }
        size_t colon = line.find(": ");
        ASSERT_NE(colon, std::string::npos) << line;
        auto lane = std::find(names.begin(), names.end(), line.substr(0, colon)) - names.begin();
        ASSERT_LT(lane, static_cast<long>(names.size())) << line;
        const std::string rest = line.substr(colon + 2);
        if (rest.rfind("message ", 0) == 0) {
            EXPECT_EQ(rest, "message " + std::to_string(next[lane]++)) << line;
        } else {
            EXPECT_TRUE(rest.rfind("step ", 0) == 0 || rest.rfind("progress ", 0) == 0) << line;
        }
    }
    EXPECT_EQ(last, "after the lanes");
    for (int count : next) {
        EXPECT_EQ(count, kMessages);
    }
}

// On a terminal each port has a line of its own below the messages: a message goes above
// the block, which is then drawn again; the end takes the block away.
TEST(ConsoleLanes, OnATerminalTheLanesAreABlockRedrawnBelowTheMessages) {
    testsupport::PtyPair terminal;
    ASSERT_TRUE(terminal.IsValid());
    std::FILE* out = std::fopen(terminal.SlavePath().c_str(), "w");
    ASSERT_NE(out, nullptr);
    {
        Console console(out, false);
        console.BeginLanes({"ttyA", "ttyUSB1"});
        console.Status("Connecting to ttyA", 0);
        const std::string first = terminal.Receive(200);
        EXPECT_EQ(first, "\r\033[KttyA     Connecting to ttyA\n\r\033[KttyUSB1\n") << first;

        console.Progress(Percent(40), 1);
        const std::string drawn = terminal.Receive(200);
        EXPECT_EQ(drawn.rfind("\033[2A\r\033[KttyA     Connecting to ttyA\n\r\033[KttyUSB1  [", 0),
                  0u)
            << drawn;
        // The figures are whole on an 80-column terminal; the status makes room for them.
        EXPECT_NE(drawn.find("]  40%   400 B of 1.0 kB              --:-- left\n"),
                  std::string::npos)
            << drawn;

        console.Message("done", 0);
        const std::string message = terminal.Receive(200);
        EXPECT_EQ(message.rfind("\033[2A\r\033[JttyA: done\n\r\033[KttyA     done\n", 0), 0u)
            << message;

        console.EndLanes();
        EXPECT_EQ(terminal.Receive(200), "\033[2A\r\033[J");
        console.Message("after");
        EXPECT_EQ(terminal.Receive(200), "after\n");

        // Beside a trace, which writes to the screen on its own, the lanes stay plain lines.
        console.BeginLanes({"ttyA"}, false);
        console.Status("Connecting to ttyA", 0);
        console.Progress(Percent(40), 0);
        EXPECT_EQ(terminal.Receive(200),
                  "ttyA: Connecting to ttyA\nttyA: progress 40%  400 B of 1.0 kB  --:-- left\n");
        console.EndLanes();
    }
    std::fclose(out);
}

// The one bar beside a long status, on terminals of several widths: the bar's figures
// are whole as far as the width allows, the status gets the rest and is shortened, and
// the line never reaches the last column.
TEST(ConsoleBar, TheFiguresComeBeforeTheStatusOnANarrowTerminal) {
    struct Case {
        unsigned short columns;
        const char* shown;  // what follows the bar
    };
    const Case cases[] = {
        {120, "]  13%   55.2 kB of 424.4 kB   15.9 kB/s   0:23 left  Connected to zanfer-sim, up"},
        {80, "]  13%   55.2 kB of 424.4 kB   15.9 kB/s   0:23 left  Connected t..."},
        {50, "]  13%   15.9 kB/s   0:23 left"},
    };
    ProgressFigures figures;
    figures.percent = 13;
    figures.bytesSent = 55200;
    figures.totalBytes = 424400;
    figures.bytesPerSecond = 15900;
    figures.secondsLeft = 23;
    for (const Case& c : cases) {
        testsupport::PtyPair terminal;
        ASSERT_TRUE(terminal.IsValid());
        winsize size{};
        size.ws_row = 24;
        size.ws_col = c.columns;
        ASSERT_EQ(ioctl(terminal.MasterFd(), TIOCSWINSZ, &size), 0);
        std::FILE* out = std::fopen(terminal.SlavePath().c_str(), "w");
        ASSERT_NE(out, nullptr);
        {
            Console console(out, false);
            console.Status("Connected to zanfer-sim, updating the firmware of this unit");
            terminal.Receive(200);
            console.Progress(figures);
            std::string drawn = terminal.Receive(200);
            ASSERT_EQ(drawn.rfind("\r\033[K[#", 0), 0u) << drawn;
            drawn.erase(0, 4);
            EXPECT_LT(drawn.size(), c.columns) << drawn;
            EXPECT_NE(drawn.find(c.shown), std::string::npos) << c.columns << ": " << drawn;
            console.EndProgress();
        }
        std::fclose(out);
    }
}

TEST(ConsoleLanes, QuietWritesNothingForTheLanes) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
        Console console(file, true);
        console.BeginLanes({"ttyA"});
        console.Status("Connecting", 0);
        console.Message("done", 0);
        console.Progress(Percent(100), 0);
        console.EndLanes();
    }
    EXPECT_EQ(ReadAll(file), "");
    std::fclose(file);
}
