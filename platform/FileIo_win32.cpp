/*
 * Reads, writes, appends, locks and replaces files through the Win32 calls, turning each failure
 * into a std::error_code plus a failing return value. Functions that take a path and finish the
 * job themselves keep the handle in a local Handle, which closes it on every return. The
 * shared-file functions instead pass a raw handle around as an integer: the caller gets it from an
 * open function, hands it to the locking, reading, appending and flushing functions, and must give
 * it to CloseFile. Several of these leave the error argument untouched on success, so the return
 * value is what tells the outcome.
 */
#include <windows.h>

#include <algorithm>

#include "platform/FileIo.h"
#include "platform/FileIoSystem.h"
#include "platform/SystemError.h"
#include "platform/WideText_win32.h"

namespace platform {
namespace {

// The constant false lets a caller record the error and leave in one return statement. The code is
// stored before a local Handle is destroyed, so closing the file cannot replace it.
bool Failed(std::error_code& error) {
    error = LastSystemError();
    return false;
}

// Closes the handle when the reading or writing is over, whichever way it ends.
class Handle {
public:
    explicit Handle(HANDLE handle) : m_handle(handle) {}
    // A copy would close the same handle a second time, by when Windows may have given its value
    // to another object.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        // CreateFileW reports failure as INVALID_HANDLE_VALUE, not null, so a failed open can be
        // wrapped too and closes nothing.
        if (m_handle != INVALID_HANDLE_VALUE) {
            CloseHandle(m_handle);
        }
    }
    HANDLE get() const { return m_handle; }

private:
    HANDLE m_handle;
};

// Opening a folder as a file is refused as access denied; say what it really is.
bool FailedOpen(const std::string& path, std::error_code& error) {
    DWORD attributes = GetFileAttributesW(Widen(path).c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit among them, so it must be ruled
    // out first or a missing path would pass for a folder.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = std::make_error_code(std::errc::is_a_directory);
        return false;
    }
    return Failed(error);
}

constexpr DWORD kReadChunk = 65536;

bool FailedAs(std::errc reason, std::error_code& error) {
    error = std::make_error_code(reason);
    return false;
}

// Only a file on a disk is read: a pipe, a console or a device (FILE_TYPE_PIPE,
// FILE_TYPE_CHAR) has no length to check first, and a read from it may never end.
bool AcceptedFile(HANDLE file, const ReadBounds& bounds, std::error_code& error) {
    if (GetFileType(file) != FILE_TYPE_DISK) {
        return FailedAs(std::errc::invalid_seek, error);
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) {
        return Failed(error);
    }
    // A file of exactly maxBytes is accepted. This turns an oversized file away before any of it
    // is read; growth after this point is caught by the loop in ReadBoundedFile.
    if (static_cast<std::uint64_t>(size.QuadPart) > bounds.maxBytes) {
        return FailedAs(std::errc::file_too_large, error);
    }
    return true;
}

}  // namespace

bool ReadBoundedFile(const std::string& path, const ReadBounds& bounds, std::string& contents,
                     std::error_code& error) {
    DWORD attributes = GetFileAttributesW(Widen(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return FailedAs(std::errc::is_a_directory, error);
    }
    Handle file(CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        return FailedOpen(path, error);
    }
    // Reached only once the file is open, so a failed open leaves the caller's text as it was. A
    // later failure leaves it empty or holding the part read so far.
    contents.clear();
    if (!AcceptedFile(file.get(), bounds, error)) {
        return false;
    }
    char buffer[kReadChunk];
    for (;;) {
        // Asked before each chunk, so a cancellation takes effect between reads and does not break
        // off one in progress. With no stop set, the loop simply runs on.
        if (bounds.stop && bounds.stop()) {
            return FailedAs(std::errc::operation_canceled, error);
        }
        // Never past one byte beyond the bound, which is how a file that grew is told.
        const auto room = static_cast<DWORD>(
            std::min<std::size_t>(bounds.maxBytes + 1 - contents.size(), kReadChunk));
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer, room, &got, nullptr)) {
            return Failed(error);
        }
        if (got == 0) {
            break;
        }
        contents.append(buffer, got);
        // With a bound of 100000, a first full read takes 65536 bytes and the next may take 34465.
        // If the file has meanwhile grown to 100001 bytes or more, that read can bring the total
        // to 100001, which ends here as too large.
        if (contents.size() > bounds.maxBytes) {
            return FailedAs(std::errc::file_too_large, error);
        }
    }
    error.clear();
    return true;
}

bool ReadWholeFile(const std::string& path, std::string& contents, std::error_code& error) {
    // A file that another handle appends to as it goes (AppendFile) is read as far as
    // it has come: the reader lets writers go on.
    Handle file(CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        return FailedOpen(path, error);
    }
    if (!ReadAllFrom(reinterpret_cast<std::intptr_t>(file.get()), contents, error)) {
        return false;
    }
    error.clear();
    return true;
}

// CREATE_ALWAYS empties an existing file before the first byte is written, so a failure midway
// leaves a partial file and the old contents are lost. Share mode 0 keeps others from opening it
// meanwhile. A size of 0 leaves an empty file.
bool WriteWholeFile(const std::string& path, const void* data, std::size_t size,
                    std::error_code& error) {
    Handle file(CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        return FailedOpen(path, error);
    }
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // WriteFile takes a 32-bit count, so a larger buffer goes out in several pieces; the loop
        // also carries on after a short write.
        DWORD chunk = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
        DWORD put = 0;
        if (!WriteFile(file.get(), bytes, chunk, &put, nullptr) || put == 0) {
            return Failed(error);
        }
        bytes += put;
        size -= put;
    }
    error.clear();
    return true;
}

bool RemoveFile(const std::string& path, std::error_code& error) {
    // A file that is already absent counts as removed. A missing folder on the way to it is a
    // different error code and is still reported.
    if (!DeleteFileW(Widen(path).c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
        return Failed(error);
    }
    error.clear();
    return true;
}

bool RegularFileSize(const std::string& path, std::uint64_t& size, std::error_code& error) {
    WIN32_FILE_ATTRIBUTE_DATA info{};
    if (!GetFileAttributesExW(Widen(path).c_str(), GetFileExInfoStandard, &info)) {
        return Failed(error);
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        error = std::make_error_code(std::errc::is_a_directory);
        return false;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) {
        error = std::make_error_code(std::errc::invalid_seek);
        return false;
    }
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 give 4294967301.
    size = std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
    error.clear();
    return true;
}

// Closing first lets one object be used for file after file, and leaves it closed if the new open
// fails. An existing file is emptied. With only FILE_APPEND_DATA asked for, each write lands at
// the end; others may read the file meanwhile, provided they share writing as ReadWholeFile does.
bool AppendFile::Create(const std::string& path, std::error_code& error) {
    Close();
    HANDLE file = CreateFileW(Widen(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return FailedOpen(path, error);
    }
    m_handle = reinterpret_cast<std::intptr_t>(file);
    error.clear();
    return true;
}

// Needs a successful Create first. On failure some of the text may already be in the file, and the
// caller is not told how much.
bool AppendFile::Append(std::string_view text, std::error_code& error) {
    HANDLE file = reinterpret_cast<HANDLE>(m_handle);
    while (!text.empty()) {
        DWORD chunk = text.size() > MAXDWORD ? MAXDWORD : static_cast<DWORD>(text.size());
        DWORD put = 0;
        if (!WriteFile(file, text.data(), chunk, &put, nullptr) || put == 0) {
            return Failed(error);
        }
        text.remove_prefix(put);
    }
    error.clear();
    return true;
}

void AppendFile::Close() {
    // -1 is INVALID_HANDLE_VALUE as an integer and marks the closed state, which makes a second
    // Close harmless.
    if (m_handle != -1) {
        CloseHandle(reinterpret_cast<HANDLE>(m_handle));
        m_handle = -1;
    }
}

bool AppendFile::IsOpen() const {
    return m_handle != -1;
}

namespace {

// Windows locks are binding: a locked range cannot be read through other handles. The
// lock is therefore taken on one byte far past any data, which every program of ours
// asks for and nothing else touches, so that a log collector can read the file all the
// time.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;

HANDLE AsHandle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

// Sharing all three rights lets other programs read, write, rename or delete the file while it is
// open here. The caller owns the result unless it is kNoHandle.
std::intptr_t OpenShared(const std::string& path, DWORD access, DWORD disposition,
                         std::error_code& error) {
    HANDLE file = CreateFileW(Widen(path).c_str(), access,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        FailedOpen(path, error);
        return kNoHandle;
    }
    return reinterpret_cast<std::intptr_t>(file);
}

}  // namespace

// Written through, FlushFileBuffers needs the write right; the writes themselves go to
// the file's end (WriteAtEnd), whoever wrote last.
std::intptr_t OpenSharedForAppend(const std::string& path, std::error_code& error) {
    // The read right is what lets EndsInTornLine look at the last byte through this same handle.
    // OPEN_ALWAYS keeps existing contents and creates the file if it is missing.
    return OpenShared(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, error);
}

std::intptr_t OpenSharedForRead(const std::string& path, std::error_code& error) {
    return OpenShared(path, GENERIC_READ, OPEN_EXISTING, error);
}

// Never waits. A lock held elsewhere is not an error: the result is true with taken false, so
// callers must look at both. Shared locks can coexist, while an exclusive one tolerates no other.
bool TryLockFile(std::intptr_t handle, bool exclusive, bool& taken, std::error_code& error) {
    OVERLAPPED at{};
    at.OffsetHigh = kLockOffsetHigh;
    DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    taken = LockFileEx(AsHandle(handle), flags, 0, 1, 0, &at) != 0;
    if (!taken && GetLastError() != ERROR_LOCK_VIOLATION) {
        return Failed(error);
    }
    return true;
}

void UnlockFile(std::intptr_t handle) {
    OVERLAPPED at{};
    // Windows releases a lock only for exactly the range that was locked, so offset and length
    // must match those in TryLockFile.
    at.OffsetHigh = kLockOffsetHigh;
    UnlockFileEx(AsHandle(handle), 0, 1, 0, &at);
}

void CloseFile(std::intptr_t handle) {
    CloseHandle(AsHandle(handle));
}

// An empty file is not torn. Otherwise only the last byte decides: "ab\ncd" has 5 bytes, the one
// at offset 4 is 'd', so torn becomes true.
bool EndsInTornLine(std::intptr_t handle, bool& torn, std::error_code& error) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(AsHandle(handle), &size)) {
        return Failed(error);
    }
    torn = false;
    if (size.QuadPart == 0) {
        return true;
    }
    const auto lastAt = static_cast<ULONGLONG>(size.QuadPart - 1);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(lastAt & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(lastAt >> 32);
    char last = 0;
    DWORD got = 0;
    // On a handle opened for synchronous use, this read also moves the file position to just past
    // that byte, and a ReadAllFrom on the same handle would start from there.
    if (!ReadFile(AsHandle(handle), &last, 1, &got, &at) || got != 1) {
        return Failed(error);
    }
    torn = last != '\n';
    return true;
}

// Each pass looks up the end anew, so without a lock another writer's text can fall between two
// pieces of a long or partly written text.
bool AppendAll(std::intptr_t handle, std::string_view text, std::error_code& error) {
    while (!text.empty()) {
        // Both offsets all ones: write at the file's end.
        OVERLAPPED atEnd{};
        atEnd.Offset = 0xFFFFFFFF;
        atEnd.OffsetHigh = 0xFFFFFFFF;
        DWORD chunk = text.size() > MAXDWORD ? MAXDWORD : static_cast<DWORD>(text.size());
        DWORD put = 0;
        if (!WriteFile(AsHandle(handle), text.data(), chunk, &put, &atEnd) || put == 0) {
            return Failed(error);
        }
        text.remove_prefix(put);
    }
    return true;
}

bool FlushToDisk(std::intptr_t handle, std::error_code& error) {
    if (!FlushFileBuffers(AsHandle(handle))) {
        return Failed(error);
    }
    return true;
}

// Starts at the handle's current position, not at the beginning of the file. A successful read of
// 0 bytes means the end has been reached.
bool ReadAllFrom(std::intptr_t handle, std::string& contents, std::error_code& error) {
    contents.clear();
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(AsHandle(handle), buffer, sizeof buffer, &got, nullptr)) {
            return Failed(error);
        }
        if (got == 0) {
            return true;
        }
        contents.append(buffer, got);
    }
}

// CREATE_NEW checks and creates in one step, so of several callers racing for a name only one gets
// Created. The handle is set only then, and Taken leaves the error untouched. Because of the
// reparse point flag, a symbolic link at the path counts as an existing file and is not followed.
NewWriteResult CreateNewForWrite(const std::string& path, std::intptr_t& handle,
                                 std::error_code& error) {
    HANDLE file = CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // Read at once, because FailedOpen makes further Windows calls that may replace it.
        const DWORD reason = GetLastError();
        if (reason == ERROR_FILE_EXISTS || reason == ERROR_ALREADY_EXISTS) {
            return NewWriteResult::Taken;
        }
        FailedOpen(path, error);
        return NewWriteResult::Failed;
    }
    handle = reinterpret_cast<std::intptr_t>(file);
    return NewWriteResult::Created;
}

// WRITE_THROUGH: the call returns when the change of names is on the disk.
bool ReplaceWith(const std::string& from, const std::string& to, std::error_code& error) {
    // Without MOVEFILE_COPY_ALLOWED, a move to another volume fails instead of turning into a
    // copy, so both paths must be on the same volume.
    if (!MoveFileExW(Widen(from).c_str(), Widen(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return Failed(error);
    }
    return true;
}

}  // namespace platform
