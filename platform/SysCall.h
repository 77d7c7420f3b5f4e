#pragma once
// The one seam through which platform code makes interruptible system calls:
// EINTR is retried here and nowhere else.

#include <cerrno>

namespace platform {

template <typename Call>
auto RetryOnEintr(Call call) {
    for (;;) {
        auto result = call();
        if (!(result == -1 && errno == EINTR)) {
            return result;
        }
    }
}

}  // namespace platform
