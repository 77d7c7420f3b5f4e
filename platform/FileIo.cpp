#include <filesystem>

#include "platform/FileIo.h"

namespace platform {

// The standard library's walk of a folder serves both systems alike.
bool RemoveAll(const std::string& path, std::error_code& error) {
    std::filesystem::remove_all(path, error);
    return !error;
}

AppendFile::~AppendFile() {
    Close();
}

}  // namespace platform
