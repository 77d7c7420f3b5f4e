// A file written whole, where POSIX can make the system refuse: a folder this user may
// not write to, and a write cut short by the file size limit (as a full disk cuts it).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "platform/FileIo.h"
#include "tests/support/OtherUser.h"
#include "tests/support/ScratchFolder.h"

namespace {

// Root may write to every folder: as root the check is made as another user, who may
// reach the folder but not write to it.
TEST(FileWholePosix, AFolderThatMayNotBeWrittenToIsFoundByTheCheck) {
    testsupport::ScratchFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    const std::string locked = folder.Path() + "/locked";
    ASSERT_EQ(::mkdir(locked.c_str(), 0555), 0);
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0755), 0);
    std::optional<testsupport::OtherUser> other;
    if (geteuid() == 0) {
        other.emplace();
        if (!other->Active()) {
            GTEST_SKIP() << "root, and no other user to be";
        }
    }
    std::error_code error;
    EXPECT_FALSE(platform::CheckFileWritable(locked + "/flash.hex", error));
    EXPECT_EQ(error, std::errc::permission_denied) << error.message();
    EXPECT_FALSE(platform::WriteFileWhole(locked + "/flash.hex", "x", error));
    EXPECT_EQ(error, std::errc::permission_denied) << error.message();
    other.reset();
    ::chmod(locked.c_str(), 0700);
}

// The limit lets the new file grow to 4 KiB only: the write fails in the middle, the old
// file is left as it was, and the half-written new one is gone.
TEST(FileWholePosix, AWriteCutShortLeavesTheOldFileAndNothingElse) {
    testsupport::ScratchFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    const std::string path = folder.Path() + "/backup.hex";
    std::error_code error;
    ASSERT_TRUE(platform::WriteFileWhole(path, "the old backup", error));

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 4096;
    struct sigaction ignore {};
    struct sigaction before {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &before), 0);  // the write then fails with EFBIG
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = platform::WriteFileWhole(path, std::string(100000, 'x'), error);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &before, nullptr);

    EXPECT_FALSE(written);
    EXPECT_EQ(error, std::errc::file_too_large) << error.message();
    std::string back;
    ASSERT_TRUE(platform::ReadWholeFile(path, back, error));
    EXPECT_EQ(back, "the old backup");
    EXPECT_EQ(folder.Entries(), std::set<std::string>{"backup.hex"});
}

}  // namespace
