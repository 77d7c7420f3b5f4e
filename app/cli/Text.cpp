/*
 * Splits text into UTF-8 sequences and writes invalid bytes and control characters as \xNN,
 * copying the rest unchanged. Utf8SequenceLength alone judges validity: the escaping loop and
 * IsValidUtf8 both advance by the length it returns. The two public escaping functions differ only
 * in whether a line feed survives.
 */
#include "app/cli/Text.h"

#include <cstdio>

namespace cli {
namespace {

// UTF-8 of the C1 controls U+0080 to U+009F: 0xC2 followed by 0x80 to 0x9F.
constexpr unsigned char kC1Lead = 0xC2;
constexpr unsigned char kC1Last = 0x9F;

// keepLineFeed: a text of several lines keeps its line ends.
bool IsControl(std::string_view sequence, bool keepLineFeed) {
    const auto first = static_cast<unsigned char>(sequence[0]);
    if (sequence.size() == 1) {
        return (first < 0x20 && !(keepLineFeed && first == '\n')) || first == 0x7F;
    }
    // No lower bound is needed: the sequence has already passed as valid, so its second byte is at
    // least 0x80.
    return sequence.size() == 2 && first == kC1Lead &&
           static_cast<unsigned char>(sequence[1]) <= kC1Last;
}

void AppendEscaped(std::string& out, std::string_view bytes) {
    for (unsigned char c : bytes) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
        out += escaped;
    }
}

std::string Visible(std::string_view text, bool keepLineFeed) {
    std::string out;
    while (!text.empty()) {
        std::size_t length = Utf8SequenceLength(text);
        // An invalid byte is taken alone, so the loop still advances and reading resumes at the
        // next byte: E2 41 gives \xE2, then A.
        std::string_view sequence = text.substr(0, length == 0 ? 1 : length);
        if (length == 0 || IsControl(sequence, keepLineFeed)) {
            AppendEscaped(out, sequence);
        } else {
            out += sequence;
        }
        text.remove_prefix(sequence.size());
    }
    return out;
}

}  // namespace

std::size_t Utf8SequenceLength(std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        // ED A0 80 would be the surrogate U+D800, so the second byte stops at 9F.
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        // F4 8F BF BF is U+10FFFF, the last code point.
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The size is tested first, so a sequence cut off by the end gives 0 without reading past it.
    if (text.size() < length || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return length;
}

// Empty text counts as valid.
bool IsValidUtf8(std::string_view text) {
    while (!text.empty()) {
        std::size_t length = Utf8SequenceLength(text);
        if (length == 0) {
            return false;
        }
        text.remove_prefix(length);
    }
    return true;
}

std::string VisibleText(std::string_view text) {
    return Visible(text, true);
}

std::string VisibleName(std::string_view text) {
    return Visible(text, false);
}

}  // namespace cli
