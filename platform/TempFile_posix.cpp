#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/SysCall.h"
#include "platform/SystemError.h"
#include "platform/TempFile.h"
#include "platform/TempFileSystem.h"

namespace platform {

std::string TempFolder() {
    const char* dir = std::getenv("TMPDIR");
    return (dir != nullptr && *dir != '\0') ? dir : "/tmp";
}

std::string JoinedPath(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/') {
        return folder + name;
    }
    return folder + "/" + name;
}

NewFileResult CreateNewFile(const std::string& path, TempFile& file) {
    int fd = RetryOnEintr([&] {
        return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    });
    if (fd < 0) {
        file.error = LastSystemError();
        return errno == EEXIST ? NewFileResult::Taken : NewFileResult::Failed;
    }
    file.path = path;
    file.fd = fd;
    return NewFileResult::Created;
}

std::error_code WriteAllAndClose(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::error_code error;
    while (!error && size > 0) {
        ssize_t put = RetryOnEintr([&] { return ::write(fd, bytes, size); });
        if (put > 0) {
            bytes += put;
            size -= static_cast<std::size_t>(put);
        } else {
            error = put == 0 ? SystemError(EIO) : LastSystemError();  // EIO: nothing taken
        }
    }
    if (::close(fd) != 0 && !error) {
        error = LastSystemError();
    }
    return error;
}

std::string CreatePrivateFolder(const std::string& prefix, const std::string& folder) {
    std::string pattern = folder + "/" + prefix + "-XXXXXX";
    return ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

}  // namespace platform
