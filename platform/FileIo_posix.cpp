#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/FileIo.h"
#include "platform/SysCall.h"
#include "platform/SystemError.h"

namespace platform {
namespace {

constexpr mode_t kWrittenFileMode = 0644;

bool Failed(std::error_code& error) {
    error = LastSystemError();
    return false;
}

// Closes the descriptor when the reading or writing is over, whichever way it ends.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    int get() const { return m_fd; }
    // Closes now so that a failure of the close (a full disk seen late) is reported.
    bool Close() {
        int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

}  // namespace

bool ReadWholeFile(const std::string& path, std::string& contents, std::error_code& error) {
    Descriptor file(RetryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
    if (file.get() < 0) {
        return Failed(error);
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        return Failed(error);
    }
    if (S_ISDIR(info.st_mode)) {
        error = std::make_error_code(std::errc::is_a_directory);
        return false;
    }
    contents.clear();
    char buffer[65536];
    for (;;) {
        ssize_t got = RetryOnEintr([&] { return ::read(file.get(), buffer, sizeof buffer); });
        if (got < 0) {
            return Failed(error);
        }
        if (got == 0) {
            break;
        }
        contents.append(buffer, static_cast<std::size_t>(got));
    }
    error.clear();
    return true;
}

bool WriteWholeFile(const std::string& path, const void* data, std::size_t size,
                    std::error_code& error) {
    Descriptor file(RetryOnEintr([&] {
        return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kWrittenFileMode);
    }));
    if (file.get() < 0) {
        return Failed(error);
    }
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t put = RetryOnEintr([&] { return ::write(file.get(), bytes, size); });
        if (put <= 0) {
            if (put == 0) {
                errno = EIO;
            }
            return Failed(error);
        }
        bytes += put;
        size -= static_cast<std::size_t>(put);
    }
    if (!file.Close()) {
        return Failed(error);
    }
    error.clear();
    return true;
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

AppendFile::~AppendFile() {
    Close();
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
    const int fd = static_cast<int>(m_handle);
    while (!text.empty()) {
        ssize_t put = RetryOnEintr([&] { return ::write(fd, text.data(), text.size()); });
        if (put <= 0) {
            if (put == 0) {
                errno = EIO;
            }
            return Failed(error);
        }
        text.remove_prefix(static_cast<std::size_t>(put));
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

}  // namespace platform
