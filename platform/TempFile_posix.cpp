#include "platform/TempFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>

#include "platform/SysCall.h"
#include "platform/SystemError.h"

namespace platform {
namespace {

// Enough draws that only a folder we may not write to, or one filled on purpose,
// makes creation fail.
constexpr int kMaxAttempts = 1000;

std::string CandidateName(const std::string& folder, unsigned number) {
    char name[32];
    std::snprintf(name, sizeof name, "DXP%X.TMP", number & 0xFFFFu);
    std::string path = folder;
    if (!path.empty() && path.back() != '/') {
        path += '/';
    }
    return path + name;
}

bool WriteAll(int fd, const unsigned char* bytes, std::size_t size) {
    while (size > 0) {
        ssize_t put = RetryOnEintr([&] { return ::write(fd, bytes, size); });
        if (put <= 0) {
            if (put == 0) {
                errno = EIO;  // nothing taken, and no reason given
            }
            return false;
        }
        bytes += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

unsigned RandomNumber() {
    static std::mutex mutex;
    static std::mt19937 generator{std::random_device{}()};
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<unsigned>(generator());
}

}  // namespace

std::string TempFolder() {
    const char* dir = std::getenv("TMPDIR");
    return (dir != nullptr && *dir != '\0') ? dir : "/tmp";
}

TempFile CreateTempFile(const std::string& folder) {
    return CreateTempFile(folder, RandomNumber);
}

TempFile CreateTempFile(const std::string& folder, const TempNumberSource& nextNumber) {
    TempFile result;
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        std::string path = CandidateName(folder, nextNumber());
        int fd = RetryOnEintr([&] {
            return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        });
        if (fd >= 0) {
            result.path = path;
            result.fd = fd;
            return result;
        }
        result.error = errno;
        if (errno != EEXIST) {
            return result;
        }
    }
    return result;
}

std::string CreatePrivateFolder(const std::string& prefix, const std::string& folder) {
    std::string pattern = folder + "/" + prefix + "-XXXXXX";
    return ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

std::string WriteTempFile(const void* data, std::size_t size, const std::string& folder) {
    std::error_code ignored;
    return WriteTempFile(data, size, folder, ignored);
}

std::string WriteTempFile(const void* data, std::size_t size, const std::string& folder,
                          std::error_code& error) {
    TempFile file = CreateTempFile(folder);
    if (file.fd < 0) {
        error = SystemError(file.error);
        return {};
    }
    error.clear();
    if (!WriteAll(file.fd, static_cast<const unsigned char*>(data), size)) {
        error = LastSystemError();
    }
    if (::close(file.fd) != 0 && !error) {
        error = LastSystemError();
    }
    if (error) {
        ::unlink(file.path.c_str());
        return {};
    }
    return file.path;
}

}  // namespace platform
