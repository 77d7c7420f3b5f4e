/*
 * Implements file access at an offset and whole-file replacement with POSIX calls. ReadAt, WriteAt
 * and ReplaceFile share TransferAll, which repeats partial transfers and leaves the reason for a
 * failure in errno. DataFile's methods store it through Fail; ReplaceFile hands it to its caller.
 */
#include "platform/DataFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/SysCall.h"

namespace platform {
namespace {

// The umask can narrow this mode in open, but not in ReplaceFile's fchmod.
constexpr mode_t kDataFileMode = 0644;

// pread/pwrite until the whole range is done; a zero-byte transfer is a short file.
template <typename Transfer>
bool TransferAll(Transfer transfer, std::size_t size, uint64_t offset) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t moved = RetryOnEintr(
            [&] { return transfer(done, size - done, static_cast<off_t>(offset + done)); });
        if (moved <= 0) {
            if (moved == 0) {
                // A zero-byte transfer sets no errno, so one is supplied for the caller to record.
                errno = EIO;
            }
            return false;
        }
        done += static_cast<std::size_t>(moved);
    }
    return true;
}

}  // namespace

DataFile::~DataFile() {
    Close();
}

bool DataFile::OpenOrCreate(const std::string& path, bool& created) {
    Close();
    m_fd = RetryOnEintr(
        [&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kDataFileMode); });
    // O_EXCL makes this open succeed only if it created the file; EEXIST leads to a plain open.
    created = m_fd >= 0;
    if (!created && errno == EEXIST) {
        m_fd = RetryOnEintr([&] { return ::open(path.c_str(), O_RDWR | O_CLOEXEC); });
    }
    return m_fd >= 0 || Fail();
}

void DataFile::Close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

bool DataFile::Size(uint64_t& size) {
    struct stat info {};
    if (::fstat(m_fd, &info) != 0) {
        return Fail();
    }
    size = static_cast<uint64_t>(info.st_size);
    return true;
}

bool DataFile::ReadAt(uint64_t offset, void* data, std::size_t size) {
    auto* bytes = static_cast<char*>(data);
    auto read = [&](std::size_t done, std::size_t left, off_t at) {
        return ::pread(m_fd, bytes + done, left, at);
    };
    return TransferAll(read, size, offset) || Fail();
}

bool DataFile::WriteAt(uint64_t offset, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    auto write = [&](std::size_t done, std::size_t left, off_t at) {
        return ::pwrite(m_fd, bytes + done, left, at);
    };
    return TransferAll(write, size, offset) || Fail();
}

// Must run before another call can overwrite errno.
bool DataFile::Fail() {
    m_error = errno;
    return false;
}

bool ReplaceFile(const std::string& path, const std::string& contents, int& error) {
    // The same directory keeps the rename within one file system, where it replaces path
    // atomically.
    std::string pattern = path + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    // The offset is ignored: a new descriptor starts at 0 and each write advances it.
    auto write = [&](std::size_t done, std::size_t left, off_t) {
        return ::write(fd, contents.data() + done, left);
    };
    bool written = ::fchmod(fd, kDataFileMode) == 0 && TransferAll(write, contents.size(), 0);
    error = written ? 0 : errno;
    // Closing can report a late write error; an earlier error is kept.
    if (::close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (written && ::rename(name.data(), path.c_str()) != 0) {
        written = false;
        error = errno;
    }
    if (!written) {
        ::unlink(name.data());
    }
    return written;
}

}  // namespace platform
