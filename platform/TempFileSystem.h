#pragma once
// The calls to the system that the shared temporary-file code (TempFile.cpp) stands on;
// TempFile_posix.cpp and TempFile_win32.cpp each define them.

#include <cstddef>
#include <string>
#include <system_error>

#include "platform/TempFile.h"

namespace platform {

// The folder and the name joined with the system's separator.
std::string JoinedPath(const std::string& folder, const std::string& name);

enum class NewFileResult { Created, Taken, Failed };
// Creates the file only if nothing of that name exists, never following a link; fills
// file's path and descriptor, or its error.
NewFileResult CreateNewFile(const std::string& path, TempFile& file);

// Writes every byte to the descriptor and closes it; the system's reason when either
// failed (a write that takes nothing counts as an I/O error), else no error.
std::error_code WriteAllAndClose(int fd, const void* data, std::size_t size);

// This process's number, as a run folder's record names it.
long long OwnProcessId();

// A number from the generator seeded once from the system's entropy.
unsigned RandomNumber();

}  // namespace platform
