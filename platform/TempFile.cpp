#include <cstdio>
#include <filesystem>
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

// The longest record a run folder holds: a process number (far fewer digits than a
// long long holds) and its line end.
constexpr std::size_t kOwnerRecordLimit = 17;

// The record is written under another name and then renamed, so that a sweeper sees it
// whole or not at all, and never takes half a number for a process that is gone.
bool WriteOwnerRecord(const std::string& runFolder, std::error_code& error) {
    const std::string record = std::to_string(OwnProcessId()) + "\n";
    const std::string unfinished =
        JoinedPath(runFolder, std::string(kRunFolderOwnerRecord) + ".new");
    TempFile file;
    if (CreateNewFile(unfinished, file) != NewFileResult::Created) {
        error = file.error;
        return false;
    }
    error = WriteAllAndClose(file.fd, record.data(), record.size());
    if (!error) {
        std::filesystem::rename(Utf8Path(unfinished),
                                Utf8Path(JoinedPath(runFolder, kRunFolderOwnerRecord)), error);
    }
    return !error;
}

}  // namespace

bool ParseOwnerRecord(const std::string& text, long long& pid) {
    if (text.size() < 2 || text.size() > kOwnerRecordLimit || text.back() != '\n') {
        return false;
    }
    long long value = 0;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        value = value * 10 + (text[i] - '0');
    }
    pid = value;
    return value > 0;
}

std::string CreatePrivateFolder(const std::string& prefix, const std::string& folder) {
    std::error_code ignored;
    return CreatePrivateFolder(prefix, folder, ignored);
}

std::string CreateRunFolder(const std::string& prefix, const std::string& folder,
                            std::error_code& error) {
    std::string path = CreatePrivateFolder(prefix, folder, error);
    if (path.empty() || WriteOwnerRecord(path, error)) {
        return path;
    }
    std::error_code ignored;
    RemoveAll(path, ignored);
    return {};
}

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
