/*
 * Converts text between UTF-8 and UTF-16, each way with one call that measures the result and a
 * second that fills a string of that length.
 */
#include "WinText.h"

#include <windows.h>

std::wstring Widen(const std::string& utf8) {
    if (utf8.empty()) {
        return {};
    }
    // An explicit size, unlike -1, keeps the terminator out of the count and carries embedded
    // nulls through.
    const int size = static_cast<int>(utf8.size());
    // Bytes that are not UTF-8 (an instrument's reply may hold any) become U+FFFD.
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring text(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, text.data(), length);
    return text;
}

std::string Narrow(const std::wstring& utf16) {
    if (utf16.empty()) {
        return {};
    }
    const int size = static_cast<int>(utf16.size());
    // Counted in bytes: a lone U+00E9 has size 1 but length 2.
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, text.data(), length, nullptr, nullptr);
    return text;
}
