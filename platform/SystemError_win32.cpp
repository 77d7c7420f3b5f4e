/*
 * Wraps Win32 error codes in one error category, so that they carry the system's own text and
 * still compare with portable conditions. LastSystemError pairs the calling thread's code with
 * that category; the text and the portable meaning are worked out later, when the code is printed
 * or compared.
 */
#include <windows.h>

#include <string>

#include "platform/SystemError.h"
#include "platform/WideText_win32.h"

namespace platform {
namespace {

class Win32Category : public std::error_category {
public:
    const char* name() const noexcept override { return "win32"; }

    std::string message(int code) const override {
        // The system's texts are in the user's language: asked for as UTF-16, so that
        // they reach the UTF-8 inside whole whatever the ANSI code page.
        wchar_t* text = nullptr;
        // The system allocates the text and stores its address through the cast argument, hence
        // the size of 0 and the LocalFree below. Inserts stay unexpanded because no arguments are
        // passed for them.
        DWORD size = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                        FORMAT_MESSAGE_IGNORE_INSERTS,
                                    nullptr, static_cast<DWORD>(code),
                                    MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                    reinterpret_cast<wchar_t*>(&text), 0, nullptr);
        std::string result =
            size > 0 && text ? Narrow(std::wstring_view(text, size)) : std::string();
        LocalFree(text);
        // The system's texts end in a full stop and a line break; ours add their own.
        while (!result.empty() && (result.back() == '\n' || result.back() == '\r' ||
                                   result.back() == ' ' || result.back() == '.')) {
            result.pop_back();
        }
        // When the system has no text for a code, 70000 say, the result is "system error 70000".
        return result.empty() ? "system error " + std::to_string(code) : result;
    }

    // Comparing a code with a std::errc goes through here: ERROR_ACCESS_DENIED is 5 and equals
    // permission_denied, whose errno value is 13. An unlisted code keeps its own value in this
    // category.
    std::error_condition default_error_condition(int code) const noexcept override {
        switch (code) {
            case ERROR_FILE_NOT_FOUND:
            case ERROR_PATH_NOT_FOUND:
                return std::errc::no_such_file_or_directory;
            case ERROR_ACCESS_DENIED:
                return std::errc::permission_denied;
            case ERROR_SHARING_VIOLATION:
            case ERROR_LOCK_VIOLATION:
                return std::errc::device_or_resource_busy;
            case ERROR_FILE_EXISTS:
            case ERROR_ALREADY_EXISTS:
                return std::errc::file_exists;
            case ERROR_DISK_FULL:
                return std::errc::no_space_on_device;
            case ERROR_DEV_NOT_EXIST:
            case ERROR_DEVICE_NOT_CONNECTED:
                return std::errc::no_such_device;
            default:
                return {code, *this};
        }
    }
};

}  // namespace

const std::error_category& SystemCategory() {
    // Categories compare by address, so all codes must share this one instance.
    static const Win32Category category;
    return category;
}

std::error_code LastSystemError() {
    return SystemError(static_cast<int>(GetLastError()));
}

}  // namespace platform
