#include <gtest/gtest.h>

#include "sim/Event.h"

namespace {

TEST(SimEventTest, JsonLineReadsBackWithEscapedTextAndNumbers) {
    sim::Event event;
    event.timeMs = 12.5;
    event.type = "command";
    event.Add("text", std::string("Q\"\\\r\n\x01")).Add("status", 9).Add("empty", "");
    std::string line = event.ToJson();
    EXPECT_EQ(line.find('\n'), std::string::npos);
    sim::Event back;
    ASSERT_TRUE(sim::ParseEventLine(line, back)) << line;
    EXPECT_DOUBLE_EQ(back.timeMs, 12.5);
    EXPECT_EQ(back.type, "command");
    EXPECT_EQ(back.Text("text"), "Q\"\\\r\n\x01");
    EXPECT_EQ(back.Number("status"), 9);
    EXPECT_TRUE(back.Has("empty"));
    EXPECT_EQ(back.Number("missing", -7), -7);
    EXPECT_EQ(back.Number("text", -7), -7);
    EXPECT_EQ(back.ToJson(), line);
}

TEST(SimEventTest, RejectsLinesThatAreNotFlatEventObjects) {
    sim::Event event;
    for (const char* line : {"", "{}", "{\"type\":\"x\"", "[1]", "{\"type\":\"x\",}",
                             "{\"type\":\"x\",\"a\":{}}", "{\"t_ms\":1} trailing"}) {
        EXPECT_FALSE(sim::ParseEventLine(line, event)) << line;
    }
}

}  // namespace
