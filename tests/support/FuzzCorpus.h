#pragma once
// The fuzz targets' committed corpora (fuzz/corpus/<folder>), read back by the tests
// that replay them through the targets' harnesses.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace testsupport {

// The files of one corpus folder under root, sorted by name; empty when there is none.
inline std::vector<std::filesystem::path> FuzzCorpusFiles(const std::filesystem::path& root,
                                                          const std::string& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(root / folder, error)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

inline std::string ReadFileBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A harness's entry: the broken promise for one input, empty when all held.
using FuzzEntry = std::string (*)(const uint8_t* data, size_t size);

inline std::string RunFuzzEntry(FuzzEntry entry, const std::string& bytes) {
    return entry(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace testsupport
