#pragma once
// Runs this process as another user for a while, to meet what such a user meets: a
// serial device of a group the user is not in. Needs root. The real and effective ids
// change (open() and access() judge by them), the supplementary groups are dropped, and
// the saved ids stay root's, so that the guard can switch back when it goes. Every
// thread of the process switches together.

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace testsupport {

class OtherUser {
public:
    explicit OtherUser(const std::string& name = "nobody") {
        const passwd* user = getpwnam(name.c_str());
        if (geteuid() != 0 || user == nullptr) {
            return;
        }
        m_groups.resize(static_cast<std::size_t>(getgroups(0, nullptr)));
        if (getgroups(static_cast<int>(m_groups.size()), m_groups.data()) < 0) {
            return;
        }
        m_gid = getgid();
        m_switching = true;
        m_active = setgroups(0, nullptr) == 0 && setresgid(user->pw_gid, user->pw_gid, 0) == 0 &&
                   setresuid(user->pw_uid, user->pw_uid, 0) == 0;
    }
    ~OtherUser() {
        if (!m_switching) {
            return;
        }
        // Back to root first: only root may set the groups again.
        (void)!setresuid(0, 0, 0);
        (void)!setresgid(m_gid, m_gid, m_gid);
        (void)!setgroups(m_groups.size(), m_groups.data());
    }
    OtherUser(const OtherUser&) = delete;
    OtherUser& operator=(const OtherUser&) = delete;

    // False when this process is not root or the user does not exist.
    bool Active() const { return m_active; }

private:
    bool m_switching = false;  // a switch was begun: the ids are restored
    bool m_active = false;
    gid_t m_gid = 0;
    std::vector<gid_t> m_groups;
};

}  // namespace testsupport
