#pragma once
// Whole files read, written and removed for the rest of the program, which does no
// file I/O of its own. Failures come back as the system's error code (errno on POSIX,
// the Win32 code on Windows, see platform/SystemError.h), so the caller can name
// the system's reason and test for the cases it words itself (a folder where a file
// was expected reads as std::errc::is_a_directory on both).

#include <chrono>
#include <cstddef>
#include <cstdint>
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

// Removes the file; a file that is not there counts as removed.
bool RemoveFile(const std::string& path, std::error_code& error);

// Removes what is at path: a file, or a folder with everything in it; nothing there
// counts as removed.
bool RemoveAll(const std::string& path, std::error_code& error);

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
