#pragma once
// The --json documents, built with nlohmann-json (keys kept in the order written).
//
// Texts from an instrument are bytes and need not be UTF-8, which JSON strings must
// be. A text that is valid UTF-8 is written as a string. Any other text is written as
// an object {"text": ..., "hex": ...}: "text" is readable (each byte that is not part
// of a valid UTF-8 sequence replaced by U+FFFD) and "hex" holds every byte of the
// original, two upper-case hex digits each. Nothing is lost, and the document stays
// valid for any reader.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace cli {

using Json = nlohmann::ordered_json;

Json JsonText(std::string_view text);
// The text, or null when it is empty ("not known" rather than an empty answer).
Json JsonTextOrNull(std::string_view text);
// The document on one line, with its line end.
std::string JsonDocument(const Json& document);

}  // namespace cli
