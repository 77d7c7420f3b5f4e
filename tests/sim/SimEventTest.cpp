/*
 * Checks that an event written by ToJson and read by ParseEventLine comes back the same, and that
 * malformed lines are refused. Both round trips compare the fields and then serialize the parsed
 * event again, so a change in field order or number format shows too. Bytes that are not UTF-8 get
 * a case of their own, because they take another form in the JSON.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sim/Event.h"

namespace {

TEST(SimEventTest, JsonLineReadsBackWithEscapedTextAndNumbers) {
    sim::Event event;
    event.timeMs = 12.5;
    event.type = "command";
    event.Add("text", std::string("Q\"\\\r\n\x01")).Add("status", 9).Add("empty", "");
    std::string line = event.ToJson();
    // One event takes one line, so a raw line feed inside a value would split the record.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    sim::Event back;
    ASSERT_TRUE(sim::ParseEventLine(line, back)) << line;
    EXPECT_DOUBLE_EQ(back.timeMs, 12.5);
    EXPECT_EQ(back.type, "command");
    EXPECT_EQ(back.Text("text"), "Q\"\\\r\n\x01");
    EXPECT_EQ(back.Number("status"), 9);
    EXPECT_TRUE(back.Has("empty"));
    // The fallback serves both an absent field and, on the next line, one that holds text.
    EXPECT_EQ(back.Number("missing", -7), -7);
    EXPECT_EQ(back.Number("text", -7), -7);
    EXPECT_EQ(back.ToJson(), line);
}

// What the unit received is whatever bytes came over the line: the record stays valid
// JSON that any reader accepts, and reads back byte for byte.
TEST(SimEventTest, BytesThatAreNotUtf8StayValidJsonAndReadBackWhole) {
    const std::string received = std::string("W 0 4\r\n\xE9\xFF\x80ok\xC3\xA9");
    sim::Event event;
    event.type = "command";
    event.Add("text", received).Add("reply", "caf\xC3\xA9");
    std::string line = event.ToJson();
    nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << line;
    EXPECT_EQ(parsed["reply"], "caf\xC3\xA9") << "valid UTF-8 stays a plain string";
    // Text with invalid bytes becomes an object: "hex" keeps all 14 bytes, "text" is a readable
    // copy with U+FFFD for each of the 3 bad ones.
    EXPECT_EQ(parsed["text"]["hex"], "57203020340D0AE9FF806F6BC3A9");
    EXPECT_EQ(parsed["text"]["text"], "W 0 4\r\n\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDok\xC3\xA9");
    sim::Event back;
    ASSERT_TRUE(sim::ParseEventLine(line, back)) << line;
    EXPECT_EQ(back.Text("text"), received);
    EXPECT_EQ(back.ToJson(), line);
}

// The empty nested object is refused, although the nested hex form above is accepted.
TEST(SimEventTest, RejectsLinesThatAreNotFlatEventObjects) {
    sim::Event event;
    for (const char* line : {"", "{}", "{\"type\":\"x\"", "[1]", "{\"type\":\"x\",}",
                             "{\"type\":\"x\",\"a\":{}}", "{\"t_ms\":1} trailing"}) {
        EXPECT_FALSE(sim::ParseEventLine(line, event)) << line;
    }
}

}  // namespace
