#pragma once
// Whole files read, written and removed for the rest of the program, which does no
// file I/O of its own. Failures come back as the system's error code (errno on POSIX,
// the Win32 code on Windows, see platform/SystemError.h), so the caller can name
// the system's reason and test for the cases it words itself (a folder where a file
// was expected reads as std::errc::is_a_directory on both).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

// The file's whole contents; false with the reason when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& contents, std::error_code& error);

// How much of a file named from outside is read, and for how long.
struct ReadBounds {
    // More bytes than this are refused (std::errc::file_too_large); a regular file that
    // says it is longer is refused before anything is read.
    std::size_t maxBytes = 0;
    // A pipe must have ended by then (std::errc::timed_out); a writer that never comes
    // or never stops cannot hold the reader.
    std::chrono::milliseconds pipeTime{0};
    // Asked between pieces and while a pipe is silent: true gives the read up
    // (std::errc::operation_canceled). May be empty.
    std::function<bool()> stop;
};

// A file named from outside, read whole within the bounds: a regular file, or on POSIX a
// pipe (a FIFO, a shell's <(...)), whose opening never waits for a writer. A folder
// fails as std::errc::is_a_directory, and anything else (a device such as /dev/zero, a
// socket; on Windows also a pipe) as std::errc::invalid_seek, without a byte read.
bool ReadBoundedFile(const std::string& path, const ReadBounds& bounds, std::string& contents,
                     std::error_code& error);

// Creates the file, or empties the one there, and writes exactly these bytes.
bool WriteWholeFile(const std::string& path, const void* data, std::size_t size,
                    std::error_code& error);

// Writes the file whole or not at all: the bytes go to a new file beside it (in the
// same folder, so that the last step stays on one file system), reach the disk, and then
// take the path's place in one step (rename; MoveFileExW on Windows). On any failure the
// new file is removed again, and whatever was at path is left as it was. A folder at
// path fails as std::errc::is_a_directory.
bool WriteFileWhole(const std::string& path, std::string_view bytes, std::error_code& error);

// Whether WriteFileWhole could write path, found without touching what is there: a
// folder at path fails as std::errc::is_a_directory, and the new file beside it is
// created and removed again (a missing folder or one this user may not write to fails
// with the system's reason).
bool CheckFileWritable(const std::string& path, std::error_code& error);

// Removes the file; a file that is not there counts as removed.
bool RemoveFile(const std::string& path, std::error_code& error);

// A path for std::filesystem from UTF-8 text: a plain string would be read in the ANSI
// code page on Windows, where a folder named "Łukasz" then is not found.
std::filesystem::path Utf8Path(const std::string& text);

// Removes what is at path: a file, or a folder with everything in it; nothing there
// counts as removed.
bool RemoveAll(const std::string& path, std::error_code& error);

// Makes the folder and every folder above it that is missing; one already there is
// fine.
bool MakeFolders(const std::string& path, std::error_code& error);

// How long a writer or reader of a shared file waits for another holder of its lock:
// each holder keeps it only for one line and the flush to disk, so a lock held this
// long means a stuck program or a share that no longer answers.
constexpr std::chrono::seconds kSharedFileLockWait{15};

// Appends one line (text that ends in a line end) to a file that other threads and
// programs append to as well, creating the file when missing. The line is written whole
// while the file is locked against the others (flock; LockFileEx on Windows), after a
// line end of its own when the file ends in a line a writer left unfinished, and is on
// the disk (fsync; FlushFileBuffers) when this returns true. A lock not had within
// lockWait (kSharedFileLockWait unless a test says otherwise) fails as
// std::errc::timed_out.
bool AppendLineShared(const std::string& path, std::string_view line, std::error_code& error,
                      std::chrono::milliseconds lockWait = kSharedFileLockWait);

// The whole of such a file, read under its shared lock, so that no line is caught
// while it is being appended.
bool ReadSharedFile(const std::string& path, std::string& contents, std::error_code& error,
                    std::chrono::milliseconds lockWait = kSharedFileLockWait);

// The size of the regular file at path, so that a reader can word an empty file and
// claim the memory before it reads. A folder fails as std::errc::is_a_directory, and
// anything else that is no regular file (a pipe, a device), whose length cannot be
// known before it is read, as std::errc::invalid_seek.
bool RegularFileSize(const std::string& path, std::uint64_t& size, std::error_code& error);

// A file written as it goes, such as a record that another process follows: each
// Append has reached the system when it returns, so a reader sees every piece written
// so far, and a program that is killed loses none of them.
class AppendFile {
public:
    AppendFile() = default;
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;
    ~AppendFile();

    // Creates the file, or empties the one there.
    bool Create(const std::string& path, std::error_code& error);
    // Writes all of text at the file's end.
    bool Append(std::string_view text, std::error_code& error);
    void Close();
    bool IsOpen() const;

private:
    std::intptr_t m_handle = -1;  // the descriptor, or the Windows handle
};

}  // namespace platform
