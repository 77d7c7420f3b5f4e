/*
 * Finds who the program runs as and where its state belongs. AppStateFolder asks the environment
 * first and turns to HomeFolder when that gives no absolute path; HomeFolder in turn falls back
 * from $HOME to the password entry that UserName also reads. Nothing is cached, so a changed
 * variable shows at the next call.
 */
#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/UserSession.h"

namespace platform {
namespace {

constexpr const char* kAppFolderName = "zanferupdate";

// The password database's entry of the user the program runs as, read into buffer.
const passwd* OwnEntry(passwd& entry, std::vector<char>& buffer) {
    // The strings of the entry lie in buffer, so both arguments must outlive the returned pointer.
    // Null covers a failed lookup as well as a user without an entry.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    buffer.resize(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0) {
        return nullptr;
    }
    return found;
}

std::string HomeFolder() {
    std::string home = EnvironmentValue("HOME");
    if (!home.empty()) {
        return home;
    }
    passwd entry{};
    std::vector<char> buffer;
    const passwd* own = OwnEntry(entry, buffer);
    return own != nullptr && own->pw_dir != nullptr ? own->pw_dir : "";
}

}  // namespace

std::string HostName() {
    // The last byte is never offered to gethostname, so even a name cut short ends in a zero.
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    return name;
}

std::string UserName() {
    passwd entry{};
    std::vector<char> buffer;
    if (const passwd* own = OwnEntry(entry, buffer); own != nullptr && own->pw_name != nullptr) {
        return own->pw_name;
    }
    return std::to_string(::geteuid());
}

// The XDG base directory rules: a relative $XDG_STATE_HOME is to be ignored.
std::string AppStateFolder() {
    std::string state = EnvironmentValue("XDG_STATE_HOME");
    if (state.empty() || state[0] != '/') {
        std::string home = HomeFolder();
        if (home.empty()) {
            return {};
        }
        // HOME=/home/u gives /home/u/.local/state/zanferupdate in the end.
        state = home + "/.local/state";
    }
    return PathInFolder(state, kAppFolderName);
}

std::string PathInFolder(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace platform
