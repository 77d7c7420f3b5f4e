#pragma once
// Files that hold state across restarts of a program (the simulated unit's flash and
// its program record): read and written in place at an offset, or replaced whole so
// that a reader sees either the old contents or the new, never a mix.

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class DataFile {
public:
    DataFile() = default;
    DataFile(const DataFile&) = delete;
    DataFile& operator=(const DataFile&) = delete;
    ~DataFile();

    // Opens the file for reading and writing, creating it empty (mode 0644) when it
    // does not exist; created tells which. False on failure, with LastError set.
    bool OpenOrCreate(const std::string& path, bool& created);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

    // The file's size in bytes; false when it cannot be asked.
    bool Size(uint64_t& size);
    // All of size bytes at offset, or false (a short file is a failure).
    bool ReadAt(uint64_t offset, void* data, std::size_t size);
    bool WriteAt(uint64_t offset, const void* data, std::size_t size);
    // The system error code of the last failure.
    int LastError() const { return m_error; }

private:
    bool Fail();

    int m_fd = -1;
    int m_error = 0;
};

// Writes the contents to a new file beside path and renames it over path (mode 0644).
// False on failure, with the system error code in error; nothing is left behind then.
bool ReplaceFile(const std::string& path, const std::string& contents, int& error);

}  // namespace platform
