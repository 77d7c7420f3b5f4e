// Which devices count as the process's own terminal: never to be taken for a port.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/Terminal.h"
#include "tests/support/PtyPair.h"

namespace {

// Puts a device on standard input for the life of the object, and the old one back.
class StdinOn {
public:
    explicit StdinOn(const std::string& path)
        : m_saved(dup(STDIN_FILENO)), m_fd(open(path.c_str(), O_RDWR | O_NOCTTY)) {
        if (m_fd >= 0) {
            dup2(m_fd, STDIN_FILENO);
        }
    }
    ~StdinOn() {
        dup2(m_saved, STDIN_FILENO);
        close(m_saved);
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    bool Ok() const { return m_saved >= 0 && m_fd >= 0; }

private:
    int m_saved;
    int m_fd;
};

}  // namespace

TEST(Terminal, OwnTerminalIsTheTtyAliasOrAStandardStreamsTerminal) {
    testsupport::PtyPair mine;
    testsupport::PtyPair other;
    ASSERT_TRUE(mine.IsValid() && other.IsValid());
    EXPECT_FALSE(platform::IsOwnTerminal(mine.SlavePath())) << "not on any standard stream yet";
    {
        StdinOn stdinOn(mine.SlavePath());
        ASSERT_TRUE(stdinOn.Ok());
        EXPECT_TRUE(platform::IsOwnTerminal(mine.SlavePath()));
        EXPECT_FALSE(platform::IsOwnTerminal(other.SlavePath()));
    }
    EXPECT_FALSE(platform::IsOwnTerminal(mine.SlavePath())) << "standard input is back";
    struct Case {
        const char* path;
        bool own;
    };
    for (const Case& c : {Case{"/dev/tty", true}, Case{"/dev/null", false},
                          Case{"/nonexistent/ttyUSB9", false}, Case{"/tmp", false}}) {
        EXPECT_EQ(platform::IsOwnTerminal(c.path), c.own) << c.path;
    }
}
