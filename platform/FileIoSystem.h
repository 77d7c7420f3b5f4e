#pragma once
// The calls to the system that the shared file code (FileIo.cpp) stands on for a file
// that several programs append to; FileIo_posix.cpp and FileIo_win32.cpp each define
// them. A handle is the descriptor, or the Windows HANDLE, as an integer; -1 is none.

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

constexpr std::intptr_t kNoHandle = -1;

// Opens the file for appending (and reading its last byte), creating it when missing;
// other programs may open it at the same time.
std::intptr_t OpenSharedForAppend(const std::string& path, std::error_code& error);
// Opens the file for reading while other programs may append to it.
std::intptr_t OpenSharedForRead(const std::string& path, std::error_code& error);
// One attempt at the whole file's lock, exclusive or shared. taken tells whether it is
// now held; false only when the system refused for another reason than another holder.
bool TryLockFile(std::intptr_t handle, bool exclusive, bool& taken, std::error_code& error);
void UnlockFile(std::intptr_t handle);
void CloseFile(std::intptr_t handle);
// Whether the file has bytes and the last of them is not a line end.
bool EndsInTornLine(std::intptr_t handle, bool& torn, std::error_code& error);
// Writes all of text at the file's end.
bool AppendAll(std::intptr_t handle, std::string_view text, std::error_code& error);
// Returns when what was written is on the disk.
bool FlushToDisk(std::intptr_t handle, std::error_code& error);
// Everything from the file's start.
bool ReadAllFrom(std::intptr_t handle, std::string& contents, std::error_code& error);

// Creates the file for writing only if nothing of that name exists, never following a
// link; Taken when the name is in use.
enum class NewWriteResult { Created, Taken, Failed };
NewWriteResult CreateNewForWrite(const std::string& path, std::intptr_t& handle,
                                 std::error_code& error);
// Puts the file at from in to's place in one step, replacing what is there, and returns
// when the change of names is on the disk.
bool ReplaceWith(const std::string& from, const std::string& to, std::error_code& error);

}  // namespace platform
