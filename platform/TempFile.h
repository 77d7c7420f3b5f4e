#pragma once
// Temporary files that cannot be turned against the user: created anew with
// O_CREAT|O_EXCL|O_NOFOLLOW and mode 0600 (on Windows CREATE_NEW, never through a
// reparse point), so an existing file or a planted symbolic link at the chosen name is
// never truncated, reused or followed.

#include <cstddef>
#include <functional>
#include <string>
#include <system_error>

namespace platform {

// The user's folder for temporary files: $TMPDIR when set, else /tmp (on Windows what
// GetTempPath says).
std::string TempFolder();

struct TempFile {
    std::string path;       // empty on failure
    int fd = -1;            // open for writing; the caller closes it
    std::error_code error;  // the system's reason for the failure (SystemError.h)
};

// Draws the numbers whose low 16 bits name candidate files.
using TempNumberSource = std::function<unsigned()>;

// Creates "DXP" + hexadecimal digits + ".TMP" in the folder, drawing another number
// whenever the name is taken. The default numbers come from a generator seeded once
// from the system's entropy; a caller may supply its own (tests force collisions so).
TempFile CreateTempFile(const std::string& folder = TempFolder());
TempFile CreateTempFile(const std::string& folder, const TempNumberSource& nextNumber);

// Makes <folder>/<prefix>-<random characters>, a new folder that only this user may
// use, and returns its path; empty when that failed (error: the system's reason).
std::string CreatePrivateFolder(const std::string& prefix,
                                const std::string& folder = TempFolder());
std::string CreatePrivateFolder(const std::string& prefix, const std::string& folder,
                                std::error_code& error);

// A private folder for one run of a program, which names the process that made it in a
// record inside it (kRunFolderOwnerRecord), so that a later run can tell a folder that a
// killed process left from one in use. Empty when either failed; nothing is left then.
inline constexpr const char* kRunFolderOwnerRecord = ".owner-pid";
std::string CreateRunFolder(const std::string& prefix, const std::string& folder,
                            std::error_code& error);

// Removes the run folders of that prefix in the folder that a process of this user made
// and that it left when it was ended without its clean-up (SIGKILL, a crash): only
// folders of this user (on Windows every folder in the user's own temporary folder is
// taken for the user's), that are no link, whose record names a process that no longer
// runs. A folder without a complete record (one being made) is left alone, and nothing
// is followed through a link, inside the folders either.
void RemoveAbandonedRunFolders(const std::string& prefix, const std::string& folder = TempFolder());

// The process a run folder's record names: its text is the number and a line end.
bool ParseOwnerRecord(const std::string& text, long long& pid);

// Creates such a file holding exactly these bytes and returns its path; on any
// failure nothing is left behind and the result is empty (error: the system's reason).
std::string WriteTempFile(const void* data, std::size_t size,
                          const std::string& folder = TempFolder());
std::string WriteTempFile(const void* data, std::size_t size, const std::string& folder,
                          std::error_code& error);

}  // namespace platform
