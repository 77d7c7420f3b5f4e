#include <cstdio>
#include <mutex>
#include <random>

#include "platform/FileIo.h"
#include "platform/TempFile.h"
#include "platform/TempFileSystem.h"

// What every system shares: the names, the draws, and a file written whole or not at all.

namespace platform {
namespace {

// Enough draws that only a folder we may not write to, or one filled on purpose,
// makes creation fail.
constexpr int kMaxAttempts = 1000;

std::string CandidateName(const std::string& folder, unsigned number) {
    char name[32];
    std::snprintf(name, sizeof name, "DXP%X.TMP", number & 0xFFFFu);
    return JoinedPath(folder, name);
}

}  // namespace

unsigned RandomNumber() {
    static std::mutex mutex;
    static std::mt19937 generator{std::random_device{}()};
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<unsigned>(generator());
}

TempFile CreateTempFile(const std::string& folder) {
    return CreateTempFile(folder, RandomNumber);
}

TempFile CreateTempFile(const std::string& folder, const TempNumberSource& nextNumber) {
    TempFile result;
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        if (CreateNewFile(CandidateName(folder, nextNumber()), result) != NewFileResult::Taken) {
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
        error = file.error;
        return {};
    }
    error = WriteAllAndClose(file.fd, data, size);
    if (error) {
        std::error_code ignored;
        RemoveFile(file.path, ignored);
        return {};
    }
    return file.path;
}

}  // namespace platform
