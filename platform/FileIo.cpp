#include "platform/FileIo.h"

#include <cstdio>
#include <filesystem>
#include <thread>

#include "platform/Deadline.h"
#include "platform/FileIoSystem.h"
#include "platform/TempFileSystem.h"

namespace platform {
namespace {

// Between two attempts at a lock that another holder has: a holder keeps it for a line
// and a flush, a few milliseconds.
constexpr std::chrono::milliseconds kLockRetryPause{2};

// The file's handle, unlocked and closed on every path out.
class SharedHandle {
public:
    explicit SharedHandle(std::intptr_t handle) : m_handle(handle) {}
    SharedHandle(const SharedHandle&) = delete;
    SharedHandle& operator=(const SharedHandle&) = delete;
    ~SharedHandle() {
        if (m_locked) {
            UnlockFile(m_handle);
        }
        if (m_handle != kNoHandle) {
            CloseFile(m_handle);
        }
    }
    std::intptr_t Get() const { return m_handle; }

    // The system has no lock call with a time limit on both sides, so the lock is tried
    // until the deadline.
    bool Lock(bool exclusive, std::chrono::milliseconds wait, std::error_code& error) {
        const Deadline deadline(wait);
        for (;;) {
            if (!TryLockFile(m_handle, exclusive, m_locked, error)) {
                return false;
            }
            if (m_locked) {
                return true;
            }
            if (deadline.Expired()) {
                error = std::make_error_code(std::errc::timed_out);
                return false;
            }
            std::this_thread::sleep_for(kLockRetryPause);
        }
    }

private:
    std::intptr_t m_handle;
    bool m_locked = false;
};

// Enough draws of a name for the new file that only a folder filled on purpose runs out.
constexpr int kMaxPartAttempts = 100;

// The new file beside the one it replaces: its name begins with that file's, so that
// one left by a machine that lost power says whose it was.
std::string PartPath(const std::string& path) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%08X.part", RandomNumber());
    return path + suffix;
}

bool IsFolder(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::is_directory(Utf8Path(path), ignored);
}

// Creates the new file beside path; its path, or empty with the reason.
std::string CreatePart(const std::string& path, std::intptr_t& handle, std::error_code& error) {
    for (int attempt = 0; attempt < kMaxPartAttempts; ++attempt) {
        std::string part = PartPath(path);
        switch (CreateNewForWrite(part, handle, error)) {
            case NewWriteResult::Created:
                return part;
            case NewWriteResult::Failed:
                return {};
            case NewWriteResult::Taken:
                break;
        }
    }
    error = std::make_error_code(std::errc::file_exists);
    return {};
}

bool WriteAndFlush(std::intptr_t handle, std::string_view bytes, std::error_code& error) {
    const bool written = AppendAll(handle, bytes, error) && FlushToDisk(handle, error);
    CloseFile(handle);
    return written;
}

}  // namespace

bool WriteFileWhole(const std::string& path, std::string_view bytes, std::error_code& error) {
    if (IsFolder(path)) {
        error = std::make_error_code(std::errc::is_a_directory);
        return false;
    }
    std::intptr_t handle = kNoHandle;
    const std::string part = CreatePart(path, handle, error);
    if (part.empty()) {
        return false;
    }
    if (!WriteAndFlush(handle, bytes, error) || !ReplaceWith(part, path, error)) {
        std::error_code ignored;
        RemoveFile(part, ignored);
        return false;
    }
    error.clear();
    return true;
}

bool CheckFileWritable(const std::string& path, std::error_code& error) {
    if (IsFolder(path)) {
        error = std::make_error_code(std::errc::is_a_directory);
        return false;
    }
    std::intptr_t handle = kNoHandle;
    const std::string part = CreatePart(path, handle, error);
    if (part.empty()) {
        return false;
    }
    CloseFile(handle);
    return RemoveFile(part, error);
}

// The standard library's walk of a folder serves both systems alike. The path is UTF-8,
// said so: a plain string would be read in Windows' ANSI code page, where a folder
// named outside it is not found.
std::filesystem::path Utf8Path(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

bool RemoveAll(const std::string& path, std::error_code& error) {
    std::filesystem::remove_all(Utf8Path(path), error);
    return !error;
}

bool MakeFolders(const std::string& path, std::error_code& error) {
    std::filesystem::create_directories(Utf8Path(path), error);
    return !error;
}

bool AppendLineShared(const std::string& path, std::string_view line, std::error_code& error,
                      std::chrono::milliseconds lockWait) {
    SharedHandle file(OpenSharedForAppend(path, error));
    if (file.Get() == kNoHandle || !file.Lock(true, lockWait, error)) {
        return false;
    }
    bool torn = false;
    if (!EndsInTornLine(file.Get(), torn, error)) {
        return false;
    }
    // One write: the line end that closes a torn line goes with the new line.
    std::string text = torn ? "\n" : "";
    text += line;
    if (!AppendAll(file.Get(), text, error) || !FlushToDisk(file.Get(), error)) {
        return false;
    }
    error.clear();
    return true;
}

bool ReadSharedFile(const std::string& path, std::string& contents, std::error_code& error,
                    std::chrono::milliseconds lockWait) {
    SharedHandle file(OpenSharedForRead(path, error));
    if (file.Get() == kNoHandle || !file.Lock(false, lockWait, error)) {
        return false;
    }
    if (!ReadAllFrom(file.Get(), contents, error)) {
        return false;
    }
    error.clear();
    return true;
}

AppendFile::~AppendFile() {
    Close();
}

}  // namespace platform
