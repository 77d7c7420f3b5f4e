/*
 * Pairs errno with the standard system category; ask before another call overwrites errno.
 */
#include <cerrno>

#include "platform/SystemError.h"

namespace platform {

const std::error_category& SystemCategory() {
    return std::system_category();
}

std::error_code LastSystemError() {
    return SystemError(errno);
}

}  // namespace platform
