#include "app/cli/Json.h"

#include <cmath>
#include <cstdio>

namespace cli {

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c >= 0x7F) {
                    char escaped[8];
                    snprintf(escaped, sizeof escaped, "\\u%04X", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

void JsonBuilder::Key(std::string_view key) {
    if (!m_first)
        m_text += ',';
    m_first = false;
    m_text += JsonString(key);
    m_text += ':';
}

JsonBuilder& JsonBuilder::Add(std::string_view key, std::string_view text) {
    return AddRaw(key, JsonString(text));
}

JsonBuilder& JsonBuilder::AddNumber(std::string_view key, double value) {
    char text[32];
    // JSON has no NaN or infinity; a duration is never either, but stay valid.
    snprintf(text, sizeof text, "%.3f", std::isfinite(value) ? value : 0.0);
    return AddRaw(key, text);
}

JsonBuilder& JsonBuilder::AddNumber(std::string_view key, int64_t value) {
    return AddRaw(key, std::to_string(value));
}

JsonBuilder& JsonBuilder::AddBool(std::string_view key, bool value) {
    return AddRaw(key, value ? "true" : "false");
}

JsonBuilder& JsonBuilder::AddNull(std::string_view key) {
    return AddRaw(key, "null");
}

JsonBuilder& JsonBuilder::AddRaw(std::string_view key, std::string_view json) {
    Key(key);
    m_text += json;
    return *this;
}

JsonBuilder& JsonBuilder::Push(std::string_view text) {
    return PushRaw(JsonString(text));
}

JsonBuilder& JsonBuilder::PushRaw(std::string_view json) {
    if (!m_first)
        m_text += ',';
    m_first = false;
    m_text += json;
    return *this;
}

}  // namespace cli
