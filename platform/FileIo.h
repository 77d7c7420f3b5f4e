#pragma once
// Whole files read, written and removed for the rest of the program, which does no
// file I/O of its own. Failures come back as the system's error code (errno on POSIX,
// the Win32 code on Windows, see platform/SystemError.h), so the caller can name
// the system's reason and test for the cases it words itself (a folder where a file
// was expected reads as std::errc::is_a_directory on both).

#include <cstddef>
#include <string>
#include <system_error>

namespace platform {

// The file's whole contents; false with the reason when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& contents, std::error_code& error);

// Creates the file, or empties the one there, and writes exactly these bytes.
bool WriteWholeFile(const std::string& path, const void* data, std::size_t size,
                    std::error_code& error);

// Removes the file; a file that is not there counts as removed.
bool RemoveFile(const std::string& path, std::error_code& error);

}  // namespace platform
