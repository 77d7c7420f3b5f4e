#pragma once
// Text is UTF-8 inside the programs and UTF-16 where Windows takes or gives it: every
// name of a file, folder or device, the command line, the system's messages. These two
// convert at that boundary. Windows builds only.

#include <string>
#include <string_view>

namespace platform {

// Bytes that are not UTF-8 (an instrument's reply may hold any) become U+FFFD.
std::wstring Widen(std::string_view utf8);
// A lone surrogate (Windows names may hold one) becomes U+FFFD.
std::string Narrow(std::wstring_view utf16);

}  // namespace platform
