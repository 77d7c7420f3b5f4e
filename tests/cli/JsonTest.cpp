#include "app/cli/Json.h"

#include "app/cli/Text.h"

#include <gtest/gtest.h>

#include <string>

using cli::Json;
using cli::JsonText;

namespace {

// What a reader of the document gets back: the string, or the bytes its hex names.
std::string BytesBack(const Json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    std::string hex = value.at("hex").get<std::string>();
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

}  // namespace

// Whatever bytes an instrument sends, the document stays valid JSON and every byte can
// be read back; valid UTF-8 stays a plain string.
TEST(Json, AnyTextSurvivesTheDocumentWhole) {
    struct Case {
        const char* name;
        std::string text;
        bool plainString;
        const char* readable;  // the "text" of a non-UTF-8 value
    };
    const Case cases[] = {
        {"ascii", "SN68001234", true, nullptr},
        {"quotes and controls", std::string("a\"b\\c\r\n\t\x01\x7F", 10), true, nullptr},
        {"nul inside", std::string("a\0b", 3), true, nullptr},
        {"utf-8", "Kalibrierung \xC3\xBC\xE2\x82\xAC \xF0\x9F\x94\xA6", true, nullptr},
        {"latin-1 byte",
         "Temp 25\xB0"
         "C",
         false,
         "Temp 25\xEF\xBF\xBD"
         "C"},
        {"lone high bytes", "\xE9\xFF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"cut sequence", "ab\xE2\x82", false, "ab\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong slash", "\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate", "\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json document = {{"reply", JsonText(c.text)}};
        std::string written = cli::JsonDocument(document);
        ASSERT_TRUE(Json::accept(written)) << written;
        Json read = Json::parse(written);
        EXPECT_EQ(read["reply"].is_string(), c.plainString) << written;
        EXPECT_EQ(BytesBack(read["reply"]), c.text);
        if (c.readable != nullptr) {
            EXPECT_EQ(read["reply"]["text"], c.readable);
        }
        EXPECT_EQ(cli::IsValidUtf8(c.text), c.plainString);
    }
}

TEST(Json, EmptyTextIsNull) {
    EXPECT_TRUE(cli::JsonTextOrNull("").is_null());
    EXPECT_EQ(cli::JsonTextOrNull("3.16.2"), "3.16.2");
}
