#pragma once
// A temporary folder for one test, removed with everything in it when the test ends.

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "platform/TempFile.h"

namespace testsupport {

class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& prefix = "zanfer-test") {
        m_path =
            platform::CreatePrivateFolder(prefix, std::filesystem::temp_directory_path().string());
    }
    ~ScratchFolder() {
        std::error_code ignored;
        if (!m_path.empty()) {
            std::filesystem::remove_all(m_path, ignored);
        }
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // Empty when the folder could not be made.
    const std::string& Path() const { return m_path; }

    // Writes a file of the folder and returns its path.
    std::string Write(const std::string& name, const std::string& content) const {
        std::string path = m_path + "/" + name;
        if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
            std::fwrite(content.data(), 1, content.size(), file);
            std::fclose(file);
        }
        return path;
    }

    bool Empty() const { return std::filesystem::is_empty(m_path); }

    std::set<std::string> Entries() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_path)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

private:
    std::string m_path;
};

}  // namespace testsupport
