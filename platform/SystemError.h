#pragma once
// The system's own error codes as std::error_code. On POSIX that is errno in
// std::system_category(). On Windows it is the Win32 code (GetLastError, WSAGetLastError)
// in a category of our own whose messages are the system's (FormatMessage) and whose
// codes compare equal to the portable std::errc conditions they mean, because the
// standard library's system category on MinGW reads every code as an errno value.

#include <system_error>

namespace platform {

const std::error_category& SystemCategory();

// The calling thread's last system error: errno, or GetLastError() on Windows.
std::error_code LastSystemError();

inline std::error_code SystemError(int code) {
    return {code, SystemCategory()};
}

}  // namespace platform
