#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <mutex>
#include <random>

#include "platform/SystemError.h"
#include "platform/TempFile.h"

namespace platform {
namespace {

// Enough draws that only a folder we may not write to, or one filled on purpose,
// makes creation fail.
constexpr int kMaxAttempts = 1000;

std::string Joined(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '\\' || folder.back() == '/') {
        return folder + name;
    }
    return folder + "\\" + name;
}

std::string CandidateName(const std::string& folder, unsigned number) {
    char name[32];
    std::snprintf(name, sizeof name, "DXP%X.TMP", number & 0xFFFFu);
    return Joined(folder, name);
}

unsigned RandomNumber() {
    static std::mutex mutex;
    static std::mt19937 generator{std::random_device{}()};
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<unsigned>(generator());
}

bool WriteAll(HANDLE handle, const unsigned char* bytes, std::size_t size) {
    while (size > 0) {
        DWORD chunk = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
        DWORD put = 0;
        if (!WriteFile(handle, bytes, chunk, &put, nullptr)) {
            return false;
        }
        if (put == 0) {
            SetLastError(ERROR_WRITE_FAULT);  // nothing taken, and no reason given
            return false;
        }
        bytes += put;
        size -= put;
    }
    return true;
}

// CREATE_NEW fails on any name that exists, a link or junction included, so nothing
// planted there is ever opened, truncated or followed. FILE_FLAG_OPEN_REPARSE_POINT says
// the same once more should the name appear between the check and the creation.
HANDLE CreateNew(const std::string& path) {
    return CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool TakenName(DWORD error) {
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
}

}  // namespace

std::string TempFolder() {
    char folder[MAX_PATH + 1] = {};
    DWORD size = GetTempPathA(sizeof folder, folder);
    if (size == 0 || size > MAX_PATH) {
        return ".\\";
    }
    return folder;
}

TempFile CreateTempFile(const std::string& folder) {
    return CreateTempFile(folder, RandomNumber);
}

TempFile CreateTempFile(const std::string& folder, const TempNumberSource& nextNumber) {
    TempFile result;
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        std::string path = CandidateName(folder, nextNumber());
        HANDLE handle = CreateNew(path);
        if (handle != INVALID_HANDLE_VALUE) {
            // The caller holds a C runtime descriptor, as on every other system.
            int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
            if (fd < 0) {
                result.error = static_cast<int>(ERROR_TOO_MANY_OPEN_FILES);
                CloseHandle(handle);
                DeleteFileA(path.c_str());
                return result;
            }
            result.path = path;
            result.fd = fd;
            return result;
        }
        DWORD error = GetLastError();
        result.error = static_cast<int>(error);
        if (!TakenName(error)) {
            return result;
        }
    }
    return result;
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
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(file.fd));
    if (!WriteAll(handle, static_cast<const unsigned char*>(data), size)) {
        error = LastSystemError();
    }
    // The C runtime's close reports errno, not the system's code: its failure is told
    // as a failed write.
    if (_close(file.fd) != 0 && !error) {
        error = SystemError(ERROR_WRITE_FAULT);
    }
    if (error) {
        DeleteFileA(file.path.c_str());
        return {};
    }
    return file.path;
}

std::string CreatePrivateFolder(const std::string& prefix, const std::string& folder) {
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "-%08X", RandomNumber());
        std::string path = Joined(folder, prefix + suffix);
        // The new folder takes the temporary folder's access rules: the user's own.
        if (CreateDirectoryA(path.c_str(), nullptr)) {
            return path;
        }
        if (!TakenName(GetLastError())) {
            return {};
        }
    }
    return {};
}

}  // namespace platform
