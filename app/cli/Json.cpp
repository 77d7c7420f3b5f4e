/*
 * Turns byte strings from an instrument into JSON values that stay valid whatever the bytes are,
 * and ends each document with a line feed.
 */
#include "app/cli/Json.h"

#include "app/cli/Text.h"

namespace cli {
namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

std::string Hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 0x0F];
    }
    return hex;
}

}  // namespace

Json JsonText(std::string_view text) {
    if (IsValidUtf8(text)) {
        return std::string(text);
    }
    std::string readable;
    for (std::string_view rest = text; !rest.empty();) {
        std::size_t length = Utf8SequenceLength(rest);
        readable += length == 0 ? std::string(kReplacement) : std::string(rest.substr(0, length));
        // An invalid byte gives length 0, so the step is then one byte, without which the loop
        // would never end. "A" followed by byte FF yields "A" and U+FFFD as text, 41FF as hex.
        rest.remove_prefix(length == 0 ? 1 : length);
    }
    Json value = Json::object();
    value["text"] = readable;
    value["hex"] = Hex(text);
    return value;
}

Json JsonTextOrNull(std::string_view text) {
    return text.empty() ? Json(nullptr) : JsonText(text);
}

std::string JsonDocument(const Json& document) {
    return document.dump() + "\n";
}

}  // namespace cli
