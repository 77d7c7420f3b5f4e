#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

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

std::string CreatePrivateFolder(const std::string& prefix, const std::string& folder) {
    for (int attempt = 0; attempt < kMaxFolderAttempts; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "-%08X", RandomNumber());
        std::string path = JoinedPath(folder, prefix + suffix);
        // The new folder takes the temporary folder's access rules: the user's own.
        if (CreateDirectoryW(Widen(path).c_str(), nullptr)) {
            return path;
        }
        if (!TakenName(GetLastError())) {
            return {};
        }
    }
    return {};
}

}  // namespace platform
