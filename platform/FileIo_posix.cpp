#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/Deadline.h"
#include "platform/FileIo.h"
#include "platform/FileIoSystem.h"
#include "platform/SysCall.h"
#include "platform/SystemError.h"

namespace platform {
namespace {

constexpr mode_t kWrittenFileMode = 0644;

// How often a silent pipe's reader looks whether it is asked to stop: a signal that
// lands just before the wait begins is then heard this late at most.
constexpr std::chrono::milliseconds kStopCheck{100};

constexpr std::size_t kReadChunk = 65536;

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

bool FailedAs(std::errc reason, std::error_code& error) {
    error = std::make_error_code(reason);
    return false;
}

// What a bounded read accepts, told from the file's status alone.
bool AcceptedKind(const struct stat& info, const ReadBounds& bounds, std::error_code& error) {
    if (S_ISDIR(info.st_mode)) {
        return FailedAs(std::errc::is_a_directory, error);
    }
    if (!S_ISREG(info.st_mode) && !S_ISFIFO(info.st_mode)) {
        return FailedAs(std::errc::invalid_seek, error);
    }
    if (S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) > bounds.maxBytes) {
        return FailedAs(std::errc::file_too_large, error);
    }
    return true;
}

bool StopAsked(const ReadBounds& bounds) {
    return bounds.stop && bounds.stop();
}

// Takes what one read gives into contents, never past one byte beyond the bound (which
// is how a longer file is told). got: what the read returned.
bool TakeChunk(int fd, const ReadBounds& bounds, std::string& contents, ssize_t& got,
               std::error_code& error) {
    char buffer[kReadChunk];
    const std::size_t room = bounds.maxBytes + 1 - contents.size();
    got = ::read(fd, buffer, std::min(room, sizeof buffer));
    if (got < 0) {
        return errno == EINTR || errno == EAGAIN || Failed(error);
    }
    contents.append(buffer, static_cast<std::size_t>(got));
    if (contents.size() > bounds.maxBytes) {
        return FailedAs(std::errc::file_too_large, error);
    }
    return true;
}

bool ReadRegular(int fd, const ReadBounds& bounds, std::string& contents, std::error_code& error) {
    for (;;) {
        if (StopAsked(bounds)) {
            return FailedAs(std::errc::operation_canceled, error);
        }
        ssize_t got = 0;
        if (!TakeChunk(fd, bounds, contents, got, error)) {
            return false;
        }
        if (got == 0) {
            return true;
        }
    }
}

// A pipe opened without waiting: until a writer has come and gone, poll tells nothing,
// so a FIFO that nobody writes to ends at the deadline. The end of the data is a read
// of 0 bytes after the pipe said it was readable or hung up.
bool ReadPipe(int fd, const ReadBounds& bounds, std::string& contents, std::error_code& error) {
    const Deadline deadline(bounds.pipeTime);
    for (;;) {
        if (StopAsked(bounds)) {
            return FailedAs(std::errc::operation_canceled, error);
        }
        if (deadline.Expired()) {
            return FailedAs(std::errc::timed_out, error);
        }
        pollfd pfd{fd, POLLIN, 0};
        const int ready = PollUntil(pfd, deadline.Within(kStopCheck));
        if (ready < 0) {
            return Failed(error);
        }
        if (ready == 0) {
            continue;  // silence: look at the stop and the deadline again
        }
        ssize_t got = 0;
        if (!TakeChunk(fd, bounds, contents, got, error)) {
            return false;
        }
        if (got == 0) {
            return true;
        }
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

// The path is looked at before it is opened, so that a device is never opened (a tape
// rewinds, a terminal could become ours), and the open file again, in case the path
// was changed in between.
bool ReadBoundedFile(const std::string& path, const ReadBounds& bounds, std::string& contents,
                     std::error_code& error) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return Failed(error);
    }
    if (!AcceptedKind(info, bounds, error)) {
        return false;
    }
    int fd = RetryOnEintr(
        [&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); });
    if (fd < 0) {
        return Failed(error);
    }
    contents.clear();
    bool read = ::fstat(fd, &info) == 0 ? AcceptedKind(info, bounds, error) : Failed(error);
    if (read) {
        // Claimed at once, so the text is never copied as it grows.
        contents.reserve(S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) + 1
                                               : bounds.maxBytes + 1);
        read = S_ISREG(info.st_mode) ? ReadRegular(fd, bounds, contents, error)
                                     : ReadPipe(fd, bounds, contents, error);
    }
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

// The file a user keeps, readable as the user's other files are (the umask decides).
NewWriteResult CreateNewForWrite(const std::string& path, std::intptr_t& handle,
                                 std::error_code& error) {
    int fd = RetryOnEintr([&] {
        return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      kWrittenFileMode);
    });
    if (fd < 0) {
        if (errno == EEXIST) {
            return NewWriteResult::Taken;
        }
        Failed(error);
        return NewWriteResult::Failed;
    }
    handle = fd;
    return NewWriteResult::Created;
}

// The rename is made lasting by flushing the folder that holds both names: without it
// a machine that loses power may come back with neither file.
bool ReplaceWith(const std::string& from, const std::string& to, std::error_code& error) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return Failed(error);
    }
    const std::size_t slash = to.find_last_of('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : to.substr(0, slash));
    int fd =
        RetryOnEintr([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0) {
        return Failed(error);
    }
    const bool flushed = RetryOnEintr([&] { return ::fsync(fd); }) == 0 || errno == EINVAL;
    if (!flushed) {
        Failed(error);
    }
    ::close(fd);
    return flushed;
}

}  // namespace platform
