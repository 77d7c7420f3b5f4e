/*
 * Turns an event into one line of JSON and back, and looks up its fields by key. Values are held
 * as text, with a separate list of the keys whose values were added as numbers; that list decides
 * which are written unquoted. ToJson passes text through TextValue, which falls back to a
 * text-and-hex object for bytes a JSON string cannot hold. ParseEventLine undoes this through
 * ReadValue and HexValue, which take the bytes from the hex and ignore the readable copy.
 */
#include "sim/Event.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

namespace sim {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kHexDigits = "0123456789ABCDEF";

// A record's text is what came over the line, and need not be UTF-8, which a JSON
// string must be. Valid UTF-8 is written as a string; anything else as
// {"text": <readable, U+FFFD for each stray byte>, "hex": <every byte>}, so that the
// record stays valid JSON for any reader and reads back byte for byte.
Json TextValue(const std::string& text) {
    Json value = text;
    // The two dumps differ only when there are invalid bytes: one puts U+FFFD in their place, the
    // other leaves them out. A genuine U+FFFD in the text survives both, so it stays a plain
    // string. The default strict dump would throw instead.
    const std::string replaced = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (replaced == value.dump(-1, ' ', false, Json::error_handler_t::ignore)) {
        return value;  // nothing to replace or drop: valid UTF-8
    }
    std::string hex;
    for (unsigned char c : text) {
        hex += kHexDigits[c >> 4];
        hex += kHexDigits[c & 0x0F];
    }
    Json object = Json::object();
    // The dump is already a quoted and escaped JSON string, so parsing it yields the readable
    // text. The bytes 41 FF give "A" plus U+FFFD here and "41FF" as hex.
    object["text"] = Json::parse(replaced);
    object["hex"] = hex;
    return object;
}

bool HexValue(const std::string& hex, std::string& bytes) {
    if (hex.size() % 2 != 0) {
        return false;
    }
    bytes.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const char* high = std::strchr(kHexDigits, hex[i]);
        const char* low = std::strchr(kHexDigits, hex[i + 1]);
        // strchr also finds the terminating zero of the digit string, so a NUL character would
        // pass as a digit of value 16 without its own test. Lower-case digits are refused.
        if (high == nullptr || low == nullptr || hex[i] == '\0' || hex[i + 1] == '\0') {
            return false;
        }
        bytes += static_cast<char>((high - kHexDigits) << 4 | (low - kHexDigits));
    }
    return true;
}

// A field's value as text: a string, a number, or the object TextValue makes.
bool ReadValue(const Json& value, std::string& text, bool& numeric) {
    numeric = value.is_number();
    if (value.is_string()) {
        text = value.get<std::string>();
        return true;
    }
    if (value.is_number_integer()) {
        text = std::to_string(value.get<long long>());
        return true;
    }
    if (value.is_number()) {
        text = value.dump();
        return true;
    }
    return value.is_object() && value.size() == 2 && value.contains("text") &&
           value.contains("hex") && value["hex"].is_string() &&
           HexValue(value["hex"].get<std::string>(), text);
}

}  // namespace

bool Event::Has(const std::string& key) const {
    return std::any_of(fields.begin(), fields.end(),
                       [&](const auto& field) { return field.first == key; });
}

std::string Event::Text(const std::string& key) const {
    for (const auto& field : fields) {
        if (field.first == key) {
            return field.second;
        }
    }
    return {};
}

long long Event::Number(const std::string& key, long long fallback) const {
    if (!Has(key)) {
        return fallback;
    }
    std::string text = Text(key);
    char* end = nullptr;
    // Base 0 accepts 0x-prefixed text too: "0x0000001F" gives 31. Empty text leaves end on the
    // terminator just as a full parse does, hence its separate test below.
    long long value = std::strtoll(text.c_str(), &end, 0);
    return (text.empty() || *end != '\0') ? fallback : value;
}

Event& Event::Add(const std::string& key, const std::string& text) {
    fields.emplace_back(key, text);
    return *this;
}

Event& Event::Add(const std::string& key, long long number) {
    fields.emplace_back(key, std::to_string(number));
    numericKeys.push_back(key);
    return *this;
}

std::string Event::ToJson() const {
    Json json = Json::object();
    // Rounds to whole microseconds: 12.34567 becomes 12.346.
    json["t_ms"] = std::round(timeMs * 1000.0) / 1000.0;
    json["type"] = TextValue(type);
    for (const auto& [key, value] : fields) {
        bool numeric = std::find(numericKeys.begin(), numericKeys.end(), key) != numericKeys.end();
        json[key] = numeric ? Json(std::strtoll(value.c_str(), nullptr, 10)) : TextValue(value);
    }
    return json.dump();
}

bool ParseEventLine(const std::string& line, Event& event) {
    event = Event{};
    // With exceptions off, malformed input comes back as a discarded value.
    Json json = Json::parse(line, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        return false;
    }
    for (const auto& [key, value] : json.items()) {
        std::string text;
        bool numeric = false;
        if (!ReadValue(value, text, numeric)) {
            return false;
        }
        if (key == "t_ms") {
            event.timeMs = std::strtod(text.c_str(), nullptr);
        } else if (key == "type") {
            event.type = text;
        } else if (numeric) {
            // Keeps the number's text as read, where Add would take an integer.
            event.fields.emplace_back(key, text);
            event.numericKeys.push_back(key);
        } else {
            event.Add(key, text);
        }
    }
    return !event.type.empty();
}

}  // namespace sim
