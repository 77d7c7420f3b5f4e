#include "app/cli/Json.h"

#include <gtest/gtest.h>

using cli::JsonBuilder;
using cli::JsonString;

TEST(Json, StringsAreEscapedWhateverBytesTheyHold) {
    EXPECT_EQ(JsonString("plain"), "\"plain\"");
    EXPECT_EQ(JsonString("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(JsonString("\r\n\t"), "\"\\r\\n\\t\"");
    EXPECT_EQ(JsonString(std::string("\x01\x7F\xE9\xFF", 4)), "\"\\u0001\\u007F\\u00E9\\u00FF\"");
    EXPECT_EQ(JsonString(std::string("a\0b", 3)), "\"a\\u0000b\"");
}

TEST(Json, ObjectsAndArraysNest) {
    auto inner = JsonBuilder::Array().Push("x").PushRaw("1").Text();
    auto text = JsonBuilder::Object()
                    .Add("s", "v")
                    .AddNumber("i", int64_t{3134131918})
                    .AddNumber("d", 1.5)
                    .AddBool("b", false)
                    .AddNull("n")
                    .AddRaw("a", inner)
                    .Text();
    EXPECT_EQ(text, R"({"s":"v","i":3134131918,"d":1.500,"b":false,"n":null,"a":["x",1]})");
    EXPECT_EQ(JsonBuilder::Array().Text(), "[]");
}
