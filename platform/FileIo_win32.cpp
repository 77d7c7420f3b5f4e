#include <windows.h>

#include "platform/FileIo.h"
#include "platform/SystemError.h"
#include "platform/WideText_win32.h"

namespace platform {
namespace {

bool Failed(std::error_code& error) {
    error = LastSystemError();
    return false;
}

// Closes the handle when the reading or writing is over, whichever way it ends.
class Handle {
public:
    explicit Handle(HANDLE handle) : m_handle(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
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
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = std::make_error_code(std::errc::is_a_directory);
        return false;
    }
    return Failed(error);
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string& contents, std::error_code& error) {
    // A file that another handle appends to as it goes (AppendFile) is read as far as
    // it has come: the reader lets writers go on.
    Handle file(CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        return FailedOpen(path, error);
    }
    contents.clear();
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
            return Failed(error);
        }
        if (got == 0) {
            break;
        }
        contents.append(buffer, got);
    }
    error.clear();
    return true;
}

bool WriteWholeFile(const std::string& path, const void* data, std::size_t size,
                    std::error_code& error) {
    Handle file(CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        return FailedOpen(path, error);
    }
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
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
    size = std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
    error.clear();
    return true;
}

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
    if (m_handle != -1) {
        CloseHandle(reinterpret_cast<HANDLE>(m_handle));
        m_handle = -1;
    }
}

bool AppendFile::IsOpen() const {
    return m_handle != -1;
}

}  // namespace platform
