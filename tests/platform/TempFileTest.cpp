#include "platform/TempFile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using platform::CreateTempFile;
using platform::TempFile;
using platform::WriteTempFile;

namespace {

std::string FileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Hands out the given numbers in turn, then repeats the last one.
platform::TempNumberSource Numbers(std::vector<unsigned> numbers) {
    return [numbers, next = std::size_t{0}]() mutable {
        return numbers[std::min(next++, numbers.size() - 1)];
    };
}

struct TempFileTest : ::testing::Test {
    void SetUp() override {
        char pattern[] = "/tmp/zanfer-tempfile-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override { fs::remove_all(folder); }

    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    fs::path folder;
};

}  // namespace

TEST_F(TempFileTest, NameIsDxpHexDigitsTmpAndModeIsOwnerOnly) {
    mode_t savedMask = umask(0);  // the mode must come from the creation, not the mask
    TempFile file = CreateTempFile(folder.string());
    umask(savedMask);
    ASSERT_GE(file.fd, 0) << file.error.message();
    close(file.fd);
    EXPECT_EQ(fs::path(file.path).parent_path(), folder);
    EXPECT_TRUE(std::regex_match(fs::path(file.path).filename().string(),
                                 std::regex("DXP[0-9A-F]{1,4}\\.TMP")))
        << file.path;
    struct stat info {};
    ASSERT_EQ(lstat(file.path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(TempFileTest, NameCarriesTheLowSixteenBitsOfTheNumber) {
    TempFile file = CreateTempFile(folder.string(), Numbers({0x12A5Fu}));
    ASSERT_GE(file.fd, 0);
    close(file.fd);
    EXPECT_EQ(file.path, (folder / "DXP2A5F.TMP").string());
}

TEST_F(TempFileTest, PlantedLinksAndFilesAreNeitherFollowedNorChanged) {
    fs::path victim = folder / "victim";
    WriteFile(victim, "the user's own file");
    fs::create_symlink(folder / "made-through-link", folder / "DXP1.TMP");  // dangling
    fs::create_symlink(victim, folder / "DXP2.TMP");
    WriteFile(folder / "DXP3.TMP", "left by an earlier run");

    TempFile file = CreateTempFile(folder.string(), Numbers({1, 2, 3, 4}));
    ASSERT_GE(file.fd, 0) << file.error.message();
    ASSERT_EQ(write(file.fd, "new", 3), 3);
    close(file.fd);

    EXPECT_EQ(file.path, (folder / "DXP4.TMP").string());
    EXPECT_FALSE(fs::exists(folder / "made-through-link"));
    EXPECT_EQ(fs::read_symlink(folder / "DXP1.TMP"), folder / "made-through-link");
    EXPECT_EQ(fs::read_symlink(folder / "DXP2.TMP"), victim);
    EXPECT_EQ(FileBytes(victim), "the user's own file");
    EXPECT_EQ(FileBytes(folder / "DXP3.TMP"), "left by an earlier run");
    EXPECT_EQ(FileBytes(folder / "DXP4.TMP"), "new");
}

TEST_F(TempFileTest, GivesUpWhenEveryCandidateIsTaken) {
    WriteFile(folder / "DXP1.TMP", "taken");
    TempFile file = CreateTempFile(folder.string(), Numbers({1}));
    EXPECT_EQ(file.fd, -1);
    EXPECT_EQ(file.path, "");
    EXPECT_EQ(file.error, std::errc::file_exists);
    EXPECT_EQ(FileBytes(folder / "DXP1.TMP"), "taken");
}

TEST_F(TempFileTest, MissingFolderGivesTheSystemError) {
    TempFile file = CreateTempFile((folder / "absent").string());
    EXPECT_EQ(file.fd, -1);
    EXPECT_EQ(file.path, "");
    EXPECT_EQ(file.error, std::errc::no_such_file_or_directory);
}

TEST_F(TempFileTest, WriteTempFileHoldsExactlyTheBytesUnderANewNameEachTime) {
    const std::string image(":020000040000FA\r\n\0\xff", 19);
    std::string first = WriteTempFile(image.data(), image.size(), folder.string());
    std::string second = WriteTempFile(image.data(), image.size(), folder.string());
    ASSERT_NE(first, "");
    ASSERT_NE(second, "");
    EXPECT_NE(first, second);
    EXPECT_EQ(FileBytes(first), image);
    EXPECT_EQ(FileBytes(second), image);
}

TEST_F(TempFileTest, WriteTempFileThatCannotWriteEverythingLeavesNothing) {
    // A child process with a file size limit far below the data: the write falls
    // short (EFBIG) after the file has been created.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{16, 16};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string data(4096, 'x');
        _exit(WriteTempFile(data.data(), data.size(), folder.string()).empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the short write was reported as success";
    EXPECT_TRUE(Names().empty());
}

TEST_F(TempFileTest, WriteTempFileIntoAMissingFolderFails) {
    EXPECT_EQ(WriteTempFile("x", 1, (folder / "absent").string()), "");
}

TEST(TempFolder, IsTmpdirWhenSetElseTmp) {
    const char* saved = std::getenv("TMPDIR");
    std::string savedValue = saved != nullptr ? saved : "";
    setenv("TMPDIR", "/var/tmp", 1);
    EXPECT_EQ(platform::TempFolder(), "/var/tmp");
    setenv("TMPDIR", "", 1);
    EXPECT_EQ(platform::TempFolder(), "/tmp");
    unsetenv("TMPDIR");
    EXPECT_EQ(platform::TempFolder(), "/tmp");
    if (saved != nullptr) {
        setenv("TMPDIR", savedValue.c_str(), 1);
    }
}
