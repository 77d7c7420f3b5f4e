#include "sim/Event.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace sim {
namespace {

void AppendQuoted(std::string& out, const std::string& text) {
    out += '"';
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

// A small reader for the flat objects that ToJson writes.
class FlatReader {
public:
    explicit FlatReader(const std::string& text) : m_text(text) {}

    bool Expect(char c) {
        SkipSpace();
        if (m_pos < m_text.size() && m_text[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }
    bool AtEnd() {
        SkipSpace();
        return m_pos == m_text.size();
    }
    bool String(std::string& out) {
        if (!Expect('"')) {
            return false;
        }
        out.clear();
        while (m_pos < m_text.size()) {
            char c = m_text[m_pos++];
            if (c == '"') {
                return true;
            }
            if (c != '\\') {
                out += c;
            } else if (!Escape(out)) {
                return false;
            }
        }
        return false;
    }
    bool Number(std::string& out) {
        SkipSpace();
        std::size_t start = m_pos;
        while (m_pos < m_text.size() &&
               std::string_view("+-.eE0123456789").find(m_text[m_pos]) != std::string_view::npos) {
            ++m_pos;
        }
        out = m_text.substr(start, m_pos - start);
        return !out.empty();
    }
    bool PeekQuote() {
        SkipSpace();
        return m_pos < m_text.size() && m_text[m_pos] == '"';
    }

private:
    void SkipSpace() {
        while (m_pos < m_text.size() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t')) {
            ++m_pos;
        }
    }
    bool Escape(std::string& out) {
        if (m_pos >= m_text.size()) {
            return false;
        }
        char c = m_text[m_pos++];
        if (c == 'u') {
            if (m_pos + 4 > m_text.size()) {
                return false;
            }
            out += static_cast<char>(std::strtol(m_text.substr(m_pos, 4).c_str(), nullptr, 16));
            m_pos += 4;
            return true;
        }
        switch (c) {
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            default:
                out += c;
                break;
        }
        return true;
    }

    const std::string& m_text;
    std::size_t m_pos = 0;
};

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
    char time[32];
    std::snprintf(time, sizeof time, "%.3f", timeMs);
    std::string out = "{\"t_ms\":";
    out += time;
    out += ",\"type\":";
    AppendQuoted(out, type);
    for (const auto& [key, value] : fields) {
        out += ',';
        AppendQuoted(out, key);
        out += ':';
        bool numeric = std::find(numericKeys.begin(), numericKeys.end(), key) != numericKeys.end();
        if (numeric) {
            out += value;
        } else {
            AppendQuoted(out, value);
        }
    }
    out += '}';
    return out;
}

bool ParseEventLine(const std::string& line, Event& event) {
    event = Event{};
    FlatReader reader(line);
    if (!reader.Expect('{')) {
        return false;
    }
    bool first = true;
    while (!reader.Expect('}')) {
        if (!first && !reader.Expect(',')) {
            return false;
        }
        first = false;
        std::string key, value;
        if (!reader.String(key) || !reader.Expect(':')) {
            return false;
        }
        bool quoted = reader.PeekQuote();
        if (!(quoted ? reader.String(value) : reader.Number(value))) {
            return false;
        }
        if (key == "t_ms") {
            event.timeMs = std::strtod(value.c_str(), nullptr);
        } else if (key == "type") {
            event.type = value;
        } else if (quoted) {
            event.Add(key, value);
        } else {
            event.fields.emplace_back(key, value);
            event.numericKeys.push_back(key);
        }
    }
    return reader.AtEnd() && !event.type.empty();
}

}  // namespace sim
