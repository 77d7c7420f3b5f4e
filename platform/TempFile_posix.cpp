#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/SysCall.h"
#include "platform/SystemError.h"
#include "platform/TempFile.h"
#include "platform/TempFileSystem.h"

namespace platform {

std::string TempFolder() {
    const char* dir = std::getenv("TMPDIR");
    return (dir != nullptr && *dir != '\0') ? dir : "/tmp";
}

std::string JoinedPath(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/') {
        return folder + name;
    }
    return folder + "/" + name;
}

NewFileResult CreateNewFile(const std::string& path, TempFile& file) {
    int fd = RetryOnEintr([&] {
        return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    });
    if (fd < 0) {
        file.error = LastSystemError();
        return errno == EEXIST ? NewFileResult::Taken : NewFileResult::Failed;
    }
    file.path = path;
    file.fd = fd;
    return NewFileResult::Created;
}

std::error_code WriteAllAndClose(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::error_code error;
    while (!error && size > 0) {
        ssize_t put = RetryOnEintr([&] { return ::write(fd, bytes, size); });
        if (put > 0) {
            bytes += put;
            size -= static_cast<std::size_t>(put);
        } else {
            error = put == 0 ? SystemError(EIO) : LastSystemError();  // EIO: nothing taken
        }
    }
    if (::close(fd) != 0 && !error) {
        error = LastSystemError();
    }
    return error;
}

std::string CreatePrivateFolder(const std::string& prefix, const std::string& folder,
                                std::error_code& error) {
    std::string pattern = JoinedPath(folder, prefix + "-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) {
        error = LastSystemError();
        return {};
    }
    error.clear();
    return pattern;
}

long long OwnProcessId() {
    return static_cast<long long>(::getpid());
}

namespace {

// How deep a run folder's own folders go before the sweep leaves the rest: ours hold
// files only, so anything deeper was not made by a run.
constexpr int kSweepDepth = 4;
constexpr std::size_t kRecordReadLimit = 32;

// A descriptor that closes itself.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

// A folder below parent, opened without following a link, and only when this user owns it.
int OpenOwnFolder(int parent, const char* name) {
    int fd = RetryOnEintr(
        [&] { return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
    struct stat info {};
    if (fd >= 0 && (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid())) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool IsDotOrDotDot(const char* name) {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// The names in a folder read through its descriptor, which stays open.
std::vector<std::string> Names(int folder) {
    std::vector<std::string> names;
    int copy = ::dup(folder);
    DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (dir == nullptr) {
        if (copy >= 0) {
            ::close(copy);
        }
        return names;
    }
    ::rewinddir(dir);  // the copy shares the descriptor's position
    while (const dirent* entry = ::readdir(dir)) {
        if (!IsDotOrDotDot(entry->d_name)) {
            names.emplace_back(entry->d_name);
        }
    }
    ::closedir(dir);
    return names;
}

// Empties the folder through its descriptor: a link is removed as a name, never
// followed, so nothing outside the folder can be reached.
void EmptyFolder(int folder, int depth) {
    for (const std::string& name : Names(folder)) {
        struct stat info {};
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        if (!S_ISDIR(info.st_mode)) {
            ::unlinkat(folder, name.c_str(), 0);
            continue;
        }
        if (depth < kSweepDepth) {
            Fd inner(OpenOwnFolder(folder, name.c_str()));
            if (inner.get() >= 0) {
                EmptyFolder(inner.get(), depth + 1);
            }
        }
        ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
    }
}

// The process the folder's record names, read without following a link.
bool RecordedOwner(int folder, long long& pid) {
    Fd record(RetryOnEintr([&] {
        return ::openat(folder, kRunFolderOwnerRecord,
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }));
    struct stat info {};
    if (record.get() < 0 || ::fstat(record.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    char text[kRecordReadLimit];
    ssize_t got = RetryOnEintr([&] { return ::read(record.get(), text, sizeof text); });
    return got > 0 && ParseOwnerRecord(std::string(text, static_cast<std::size_t>(got)), pid);
}

// A process that is there answers a null signal, or refuses it when it is another
// user's (the number was taken again): only "no such process" means gone.
bool ProcessGone(long long pid) {
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// A run folder's name: the prefix, a dash and mkdtemp's six characters.
bool IsRunFolderName(const std::string& name, const std::string& prefix) {
    constexpr std::size_t kRandomPart = 6;
    return name.size() == prefix.size() + 1 + kRandomPart &&
           name.compare(0, prefix.size(), prefix) == 0 && name[prefix.size()] == '-';
}

}  // namespace

void RemoveAbandonedRunFolders(const std::string& prefix, const std::string& folder) {
    Fd parent(
        RetryOnEintr([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (parent.get() < 0) {
        return;
    }
    for (const std::string& name : Names(parent.get())) {
        if (!IsRunFolderName(name, prefix)) {
            continue;
        }
        Fd run(OpenOwnFolder(parent.get(), name.c_str()));
        long long pid = 0;
        if (run.get() < 0 || !RecordedOwner(run.get(), pid) || !ProcessGone(pid)) {
            continue;
        }
        EmptyFolder(run.get(), 0);
        ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR);
    }
}

}  // namespace platform
