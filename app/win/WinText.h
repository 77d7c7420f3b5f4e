#pragma once
// The controller speaks UTF-8; the window system's W functions take UTF-16.

#include <string>

std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& utf16);
