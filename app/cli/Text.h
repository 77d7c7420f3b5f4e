#pragma once
// Bytes from an instrument as text for people: UTF-8 where they are UTF-8, and control
// bytes shown instead of obeyed, so that a reply cannot move the cursor, clear the
// screen or retitle the user's terminal.

#include <cstddef>
#include <string>
#include <string_view>

namespace cli {

// The length of the valid UTF-8 sequence that text starts with, or 0 when it starts
// with none (shortest forms only, no surrogates, nothing above U+10FFFF).
std::size_t Utf8SequenceLength(std::string_view text);
bool IsValidUtf8(std::string_view text);

// The text with every control byte (C0 but the line feed, DEL, C1) and every byte that
// is not part of valid UTF-8 written as \xNN.
std::string VisibleText(std::string_view text);

// A name from outside (a port's, a link's, a device path, an entry of
// ZANFER_UPDATE_PORTS) as part of one line: as VisibleText, and the line feed written as
// \x0A too, so that a crafted name cannot start a line of its own, such as a forged
// result line.
std::string VisibleName(std::string_view text);

}  // namespace cli
