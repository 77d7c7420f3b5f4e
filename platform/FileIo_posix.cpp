#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/FileIo.h"
#include "platform/FileIoSystem.h"
#include "platform/SysCall.h"
#include "platform/SystemError.h"

namespace platform {
namespace {

constexpr mode_t kWrittenFileMode = 0644;

bool Failed(std::error_code& error) {
    error = LastSystemError();
    return false;
}

// Everything the descriptor has to give, or false with the reason; a folder is told as
// such rather than as a failed read.
bool ReadAll(int fd, std::string& contents, std::error_code& error) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return Failed(error);
    }
    if (S_ISDIR(info.st_mode)) {
        error = std::make_error_code(std::errc::is_a_directory);
        return false;
    }
    contents.clear();
    char buffer[65536];
    for (;;) {
        ssize_t got = RetryOnEintr([&] { return ::read(fd, buffer, sizeof buffer); });
        if (got < 0) {
            return Failed(error);
        }
        if (got == 0) {
            return true;
        }
        contents.append(buffer, static_cast<std::size_t>(got));
    }
}

bool WriteAll(int fd, const char* bytes, std::size_t size, std::error_code& error) {
    while (size > 0) {
        ssize_t put = RetryOnEintr([&] { return ::write(fd, bytes, size); });
        if (put <= 0) {
            if (put == 0) {
                errno = EIO;  // nothing taken, and no reason given
            }
            return Failed(error);
        }
        bytes += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string& contents, std::error_code& error) {
    int fd = RetryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
    if (fd < 0) {
        return Failed(error);
    }
    const bool read = ReadAll(fd, contents, error);
    ::close(fd);
    if (read) {
        error.clear();
    }
    return read;
}

bool WriteWholeFile(const std::string& path, const void* data, std::size_t size,
                    std::error_code& error) {
    int fd = RetryOnEintr([&] {
        return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kWrittenFileMode);
    });
    if (fd < 0) {
        return Failed(error);
    }
    const bool written = WriteAll(fd, static_cast<const char*>(data), size, error);
    // A failed close is reported too: a full disk may show only there.
    if (::close(fd) != 0 && written) {
        return Failed(error);
    }
    if (written) {
        error.clear();
    }
    return written;
}

bool RemoveFile(const std::string& path, std::error_code& error) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return Failed(error);
    }
    error.clear();
    return true;
}

bool RegularFileSize(const std::string& path, std::uint64_t& size, std::error_code& error) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return Failed(error);
    }
    if (S_ISDIR(info.st_mode)) {
        error = std::make_error_code(std::errc::is_a_directory);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = std::make_error_code(std::errc::invalid_seek);
        return false;
    }
    size = static_cast<std::uint64_t>(info.st_size);
    error.clear();
    return true;
}

bool AppendFile::Create(const std::string& path, std::error_code& error) {
    Close();
    int fd = RetryOnEintr([&] {
        return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC,
                      kWrittenFileMode);
    });
    if (fd < 0) {
        return Failed(error);
    }
    m_handle = fd;
    error.clear();
    return true;
}

bool AppendFile::Append(std::string_view text, std::error_code& error) {
    if (!WriteAll(static_cast<int>(m_handle), text.data(), text.size(), error)) {
        return false;
    }
    error.clear();
    return true;
}

void AppendFile::Close() {
    if (m_handle >= 0) {
        ::close(static_cast<int>(m_handle));
        m_handle = -1;
    }
}

bool AppendFile::IsOpen() const {
    return m_handle >= 0;
}

std::intptr_t OpenSharedForAppend(const std::string& path, std::error_code& error) {
    int fd = RetryOnEintr([&] {
        return ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, kWrittenFileMode);
    });
    if (fd < 0) {
        Failed(error);
        return kNoHandle;
    }
    return fd;
}

std::intptr_t OpenSharedForRead(const std::string& path, std::error_code& error) {
    int fd = RetryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
    if (fd < 0) {
        Failed(error);
        return kNoHandle;
    }
    return fd;
}

bool TryLockFile(std::intptr_t handle, bool exclusive, bool& taken, std::error_code& error) {
    const int operation = (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    taken = RetryOnEintr([&] { return ::flock(static_cast<int>(handle), operation); }) == 0;
    if (!taken && errno != EWOULDBLOCK) {
        return Failed(error);
    }
    return true;
}

void UnlockFile(std::intptr_t handle) {
    ::flock(static_cast<int>(handle), LOCK_UN);
}

void CloseFile(std::intptr_t handle) {
    ::close(static_cast<int>(handle));
}

bool EndsInTornLine(std::intptr_t handle, bool& torn, std::error_code& error) {
    struct stat info {};
    if (::fstat(static_cast<int>(handle), &info) != 0) {
        return Failed(error);
    }
    torn = false;
    if (info.st_size == 0) {
        return true;
    }
    char last = 0;
    ssize_t got =
        RetryOnEintr([&] { return ::pread(static_cast<int>(handle), &last, 1, info.st_size - 1); });
    if (got != 1) {
        if (got == 0) {
            errno = EIO;  // the file shrank under the lock: nothing to go by
        }
        return Failed(error);
    }
    torn = last != '\n';
    return true;
}

bool AppendAll(std::intptr_t handle, std::string_view text, std::error_code& error) {
    return WriteAll(static_cast<int>(handle), text.data(), text.size(), error);
}

bool FlushToDisk(std::intptr_t handle, std::error_code& error) {
    if (RetryOnEintr([&] { return ::fsync(static_cast<int>(handle)); }) != 0) {
        return Failed(error);
    }
    return true;
}

bool ReadAllFrom(std::intptr_t handle, std::string& contents, std::error_code& error) {
    return ReadAll(static_cast<int>(handle), contents, error);
}

}  // namespace platform
