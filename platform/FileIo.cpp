#include <filesystem>

#include "platform/FileIo.h"

namespace platform {

// The standard library's walk of a folder serves both systems alike. The path is UTF-8,
// said so: a plain string would be read in Windows' ANSI code page, where a folder
// named outside it is not found.
bool RemoveAll(const std::string& path, std::error_code& error) {
    std::filesystem::remove_all(std::filesystem::path(std::u8string(path.begin(), path.end())),
                                error);
    return !error;
}

AppendFile::~AppendFile() {
    Close();
}

}  // namespace platform
