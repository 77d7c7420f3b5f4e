#pragma once
// Just enough JSON for the --json report: values are written in order, and every
// string, whatever bytes the instrument sent, comes out as valid JSON.

#include <cstdint>
#include <string>
#include <string_view>

namespace cli {

// The text as a quoted JSON string. Bytes 0x80 to 0xFF are taken as Latin-1, so
// replies that are not UTF-8 still give a valid document.
std::string JsonString(std::string_view text);

// Builds one object or array; nested ones are added as raw JSON text.
class JsonBuilder {
public:
    static JsonBuilder Object() { return JsonBuilder('{', '}'); }
    static JsonBuilder Array() { return JsonBuilder('[', ']'); }

    JsonBuilder& Add(std::string_view key, std::string_view text);  // a string
    JsonBuilder& AddNumber(std::string_view key, double value);
    JsonBuilder& AddNumber(std::string_view key, int64_t value);
    JsonBuilder& AddBool(std::string_view key, bool value);
    JsonBuilder& AddNull(std::string_view key);
    JsonBuilder& AddRaw(std::string_view key, std::string_view json);
    // Array elements.
    JsonBuilder& Push(std::string_view text);
    JsonBuilder& PushRaw(std::string_view json);

    std::string Text() const { return m_text + m_close; }

private:
    JsonBuilder(char open, char close) : m_text(1, open), m_close(1, close) {}
    void Key(std::string_view key);

    std::string m_text;
    std::string m_close;
    bool m_first = true;
};

}  // namespace cli
