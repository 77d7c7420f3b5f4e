/*
 * Exercises the process-wide debug sink: off when none is set, called once per message when one
 * is, and exchanged through SetDebugSink, which returns the one before. Since that sink is shared
 * by the whole program, tests that set one first create a RestoreSink. Output to stderr is checked
 * at the level of the file descriptor, by pointing descriptor 2 at a temporary file and reading
 * that file back.
 */
#include "platform/DebugOutput.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using platform::DebugOutput;
using platform::DebugOutputEnabled;
using platform::SetDebugSink;

namespace {

// Puts the sink back that the test found, whatever the test did.
struct RestoreSink {
    // Setting an empty sink returns the present one, so this line both saves it and starts the
    // test with output off.
    platform::DebugSink saved = SetDebugSink({});
    ~RestoreSink() { SetDebugSink(saved); }
};

// Sends file descriptor 2 into a temporary file for the lifetime of the object.
class StderrCapture {
public:
    // Descriptor 2 is duplicated before it is redirected, or there would be no way back. The flush
    // sends text already buffered to the old destination instead of into the capture.
    StderrCapture() : m_file(std::tmpfile()), m_saved(dup(2)) {
        std::fflush(stderr);
        dup2(fileno(m_file), 2);
    }
    ~StderrCapture() {
        Restore();
        std::fclose(m_file);
    }
    // Ends the capture: what is written to stderr after the first call no longer reaches the file.
    std::string Text() {
        Restore();
        std::string text;
        std::rewind(m_file);
        // An int keeps EOF apart from the byte 0xFF, and nul bytes are added like others.
        for (int c; (c = std::fgetc(m_file)) != EOF;) {
            text += static_cast<char>(c);
        }
        return text;
    }

private:
    // Called by Text and again by the destructor; the -1 makes the second call do nothing. The
    // flush must come before dup2, so that buffered text still lands in the capture file.
    void Restore() {
        if (m_saved >= 0) {
            std::fflush(stderr);
            dup2(m_saved, 2);
            close(m_saved);
            m_saved = -1;
        }
    }
    std::FILE* m_file;
    int m_saved;
};

}  // namespace

TEST(DebugOutput, IsOffUntilASinkIsSet) {
    // Nothing in this program sets a sink before main; tests put theirs back.
    EXPECT_FALSE(DebugOutputEnabled());
    StderrCapture capture;
    DebugOutput("goes nowhere\n");
    EXPECT_EQ(capture.Text(), "");
}

TEST(DebugOutput, SinkReceivesEachCallAsOneMessageUntilRemoved) {
    RestoreSink restore;
    std::vector<std::string> got;
    SetDebugSink([&](const std::string& message) { got.push_back(message); });
    EXPECT_TRUE(DebugOutputEnabled());
    DebugOutput("Synchronizing");
    DebugOutput(".");
    DebugOutput("OK\n");
    SetDebugSink({});
    EXPECT_FALSE(DebugOutputEnabled());
    DebugOutput("after");
    EXPECT_EQ(got, (std::vector<std::string>{"Synchronizing", ".", "OK\n"}));
}

TEST(DebugOutput, SetDebugSinkHandsBackThePreviousSink) {
    RestoreSink restore;
    std::string first;
    SetDebugSink([&](const std::string& message) { first += message; });
    platform::DebugSink previous = SetDebugSink([](const std::string&) {});
    ASSERT_TRUE(previous);
    // The returned sink still works when called directly, though it is no longer installed.
    previous("x");
    EXPECT_EQ(first, "x");
}

TEST(DebugOutput, StderrGetsTheMessagesUnchanged) {
    RestoreSink restore;
    StderrCapture capture;
    platform::SetDebugOutputToStderr();
    DebugOutput("line one\n");
    DebugOutput("part");
    // The explicit length of 9 carries the text past its nul byte. The total expected is 9 + 4 + 9
    // = 22 bytes.
    DebugOutput(std::string("nul\0byte\n", 9));
    EXPECT_EQ(capture.Text(), std::string("line one\npartnul\0byte\n", 22));
}

TEST(DebugOutput, MessagesFromManyThreadsArriveWhole) {
    RestoreSink restore;
    std::vector<std::string> got;  // the sink is called one message at a time
    SetDebugSink([&](const std::string& message) { got.push_back(message); });
    constexpr int kThreads = 4;
    constexpr int kMessages = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kMessages; ++i) {
                DebugOutput("thread " + std::to_string(t) + " message\n");
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kThreads * kMessages));
    for (const std::string& message : got) {
        // "thread " fills positions 0 to 6, the thread number position 7, and the rest starts at
        // 8. This holds while the number has one digit, so for at most ten threads.
        EXPECT_EQ(message.substr(0, 7), "thread ");
        EXPECT_EQ(message.substr(8), " message\n");
    }
}
