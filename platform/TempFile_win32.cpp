#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/FileIo.h"
#include "platform/SystemError.h"
#include "platform/TempFile.h"
#include "platform/TempFileSystem.h"
#include "platform/WideText_win32.h"

namespace platform {
namespace {

// Enough draws that only a folder we may not write to, or one filled on purpose,
// makes creation fail.
constexpr int kMaxFolderAttempts = 1000;

bool TakenName(DWORD error) {
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
}

}  // namespace

std::string TempFolder() {
    // GetTempPathW's answer is at most MAX_PATH + 1 characters with its terminator.
    wchar_t folder[MAX_PATH + 2] = {};
    DWORD size = GetTempPathW(MAX_PATH + 2, folder);
    if (size == 0 || size > MAX_PATH + 1) {
        return ".\\";
    }
    return Narrow(std::wstring_view(folder, size));
}

std::string JoinedPath(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '\\' || folder.back() == '/') {
        return folder + name;
    }
    return folder + "\\" + name;
}

// CREATE_NEW fails on any name that exists, a link or junction included, so nothing
// planted there is ever opened, truncated or followed. FILE_FLAG_OPEN_REPARSE_POINT says
// the same once more should the name appear between the check and the creation. The
// caller gets a C runtime descriptor, as on every other system.
NewFileResult CreateNewFile(const std::string& path, TempFile& file) {
    HANDLE handle = CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        file.error = SystemError(static_cast<int>(error));
        return TakenName(error) ? NewFileResult::Taken : NewFileResult::Failed;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        file.error = SystemError(static_cast<int>(ERROR_TOO_MANY_OPEN_FILES));
        CloseHandle(handle);
        DeleteFileW(Widen(path).c_str());
        return NewFileResult::Failed;
    }
    file.path = path;
    file.fd = fd;
    return NewFileResult::Created;
}

std::error_code WriteAllAndClose(int fd, const void* data, std::size_t size) {
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::error_code error;
    while (!error && size > 0) {
        DWORD chunk = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
        DWORD put = 0;
        if (!WriteFile(handle, bytes, chunk, &put, nullptr)) {
            error = LastSystemError();
        } else if (put == 0) {
            error = SystemError(ERROR_WRITE_FAULT);  // nothing taken, and no reason given
        }
        bytes += put;
        size -= put;
    }
    if (_close(fd) != 0 && !error) {
        error = SystemError(ERROR_WRITE_FAULT);
    }
    return error;
}

std::string CreatePrivateFolder(const std::string& prefix, const std::string& folder,
                                std::error_code& error) {
    for (int attempt = 0; attempt < kMaxFolderAttempts; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "-%08X", RandomNumber());
        std::string path = JoinedPath(folder, prefix + suffix);
        // The new folder takes the temporary folder's access rules: the user's own.
        if (CreateDirectoryW(Widen(path).c_str(), nullptr)) {
            error.clear();
            return path;
        }
        error = LastSystemError();
        if (!TakenName(GetLastError())) {
            return {};
        }
    }
    return {};
}

long long OwnProcessId() {
    return static_cast<long long>(GetCurrentProcessId());
}

namespace {

constexpr std::size_t kRecordReadLimit = 32;
// A run folder's name: the prefix, a dash and eight hexadecimal digits.
constexpr std::size_t kRandomPart = 9;

bool IsRunFolderName(const std::string& name, const std::string& prefix) {
    return name.size() == prefix.size() + kRandomPart &&
           name.compare(0, prefix.size(), prefix) == 0 && name[prefix.size()] == '-';
}

// One entry of a folder: its name (UTF-8) and its attributes.
struct FolderEntry {
    std::string name;
    DWORD attributes = 0;
};

// The entries of a folder, as FindFirstFile sees them (a link or junction is a reparse
// point, told by its attributes without being followed).
std::vector<FolderEntry> Entries(const std::string& folder) {
    std::vector<FolderEntry> entries;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(Widen(JoinedPath(folder, "*")).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return entries;
    }
    do {
        const std::wstring_view name(found.cFileName);
        if (name != L"." && name != L"..") {
            entries.push_back(FolderEntry{Narrow(name), found.dwFileAttributes});
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return entries;
}

bool IsLink(const FolderEntry& entry) {
    return (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Empties the folder; a link or junction is removed as a name, never entered.
void EmptyFolder(const std::string& folder) {
    for (const FolderEntry& entry : Entries(folder)) {
        const std::string path = JoinedPath(folder, entry.name);
        if (!(entry.attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            DeleteFileW(Widen(path).c_str());
            continue;
        }
        if (!IsLink(entry)) {
            EmptyFolder(path);
        }
        RemoveDirectoryW(Widen(path).c_str());
    }
}

// A process that is there opens, or refuses to open (another user's); only a number
// that names no process means gone, and so does a process that has ended but whose
// handle another program still holds.
bool ProcessGone(long long pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) {
        return GetLastError() == ERROR_INVALID_PARAMETER;
    }
    DWORD code = 0;
    const bool ended = GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
    CloseHandle(process);
    return ended;
}

bool RecordedOwner(const std::string& runFolder, long long& pid) {
    ReadBounds bounds;
    bounds.maxBytes = kRecordReadLimit;
    std::string text;
    std::error_code error;
    return ReadBoundedFile(JoinedPath(runFolder, kRunFolderOwnerRecord), bounds, text, error) &&
           ParseOwnerRecord(text, pid);
}

}  // namespace

// The user's temporary folder on Windows is the user's own, so every folder in it is
// taken for this user's; links and junctions are never followed.
void RemoveAbandonedRunFolders(const std::string& prefix, const std::string& folder) {
    for (const FolderEntry& entry : Entries(folder)) {
        if (!(entry.attributes & FILE_ATTRIBUTE_DIRECTORY) || IsLink(entry) ||
            !IsRunFolderName(entry.name, prefix)) {
            continue;
        }
        const std::string path = JoinedPath(folder, entry.name);
        long long pid = 0;
        if (RecordedOwner(path, pid) && ProcessGone(pid)) {
            EmptyFolder(path);
            RemoveDirectoryW(Widen(path).c_str());
        }
    }
}

}  // namespace platform
