// The shared file's lock against another holder of it: a program that holds the lock
// keeps every appender and reader out, and they give up at their deadline.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <system_error>

#include "platform/FileIo.h"
#include "tests/support/ScratchFolder.h"

namespace {

// Long enough for a few attempts; the outcome does not depend on it.
constexpr std::chrono::milliseconds kShortWait{100};

class HeldLock {
public:
    HeldLock(const std::string& path, int operation) {
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        m_held = m_fd >= 0 && ::flock(m_fd, operation) == 0;
    }
    ~HeldLock() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    bool Held() const { return m_held; }

private:
    int m_fd = -1;
    bool m_held = false;
};

TEST(SharedFileLockTest, AnotherHoldersLockKeepsAppendersAndReadersOut) {
    testsupport::ScratchFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    const std::string path = folder.Write("history.jsonl", "{\"a\":1}\n");
    std::error_code error;
    std::string contents;
    {
        HeldLock writer(path, LOCK_EX);
        ASSERT_TRUE(writer.Held());
        EXPECT_FALSE(platform::AppendLineShared(path, "{\"b\":2}\n", error, kShortWait));
        EXPECT_EQ(error, std::errc::timed_out);
        EXPECT_FALSE(platform::ReadSharedFile(path, contents, error, kShortWait));
        EXPECT_EQ(error, std::errc::timed_out);
    }
    {
        // Readers share: a reader reads beside another, and keeps appenders out.
        HeldLock reader(path, LOCK_SH);
        ASSERT_TRUE(reader.Held());
        EXPECT_TRUE(platform::ReadSharedFile(path, contents, error, kShortWait));
        EXPECT_FALSE(platform::AppendLineShared(path, "{\"b\":2}\n", error, kShortWait));
        EXPECT_EQ(error, std::errc::timed_out);
    }
    ASSERT_TRUE(platform::AppendLineShared(path, "{\"b\":2}\n", error, kShortWait))
        << error.message();
    ASSERT_TRUE(platform::ReadSharedFile(path, contents, error, kShortWait));
    EXPECT_EQ(contents, "{\"a\":1}\n{\"b\":2}\n");
}

}  // namespace
