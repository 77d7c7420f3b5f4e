/*
 * Exercises temporary files, run folders and the sweep of abandoned ones against a real folder
 * under /tmp. Each fixture case gets its own folder from mkdtemp, and TearDown removes it with
 * whatever the case left there, so the cases share no files. A fixed number source makes file
 * names predictable, which lets a case plant links and files on the very names that will be tried.
 * The sweep cases build run folders by hand, with owner records naming an ended or a living
 * process, and then look at what is left.
 */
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

// The stream is a temporary, so the file is flushed and closed when the statement ends and its
// bytes can be read back at once.
void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Hands out the given numbers in turn, then repeats the last one.
platform::TempNumberSource Numbers(std::vector<unsigned> numbers) {
    // The position lives inside the closure, hence mutable: {1, 2} gives 1, 2, 2, 2 and so on. The
    // list must hold at least one number, as size() - 1 would wrap on an empty one.
    return [numbers, next = std::size_t{0}]() mutable {
        return numbers[std::min(next++, numbers.size() - 1)];
    };
}

struct TempFileTest : ::testing::Test {
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array.
        char pattern[] = "/tmp/zanfer-tempfile-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    // remove_all deletes links themselves and does not follow them, so planted links are no danger
    // to their targets.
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
    // The mask belongs to the whole process, so it is put back before an assertion can leave the
    // case. A mask of 077 would have turned a creation mode of 0666 into 0600 and hidden the
    // difference.
    umask(savedMask);
    ASSERT_GE(file.fd, 0) << file.error.message();
    close(file.fd);
    EXPECT_EQ(fs::path(file.path).parent_path(), folder);
    // One to four digits, because the number is not padded: 1 gives DXP1.TMP.
    EXPECT_TRUE(std::regex_match(fs::path(file.path).filename().string(),
                                 std::regex("DXP[0-9A-F]{1,4}\\.TMP")))
        << file.path;
    struct stat info {};
    // lstat looks at the name itself, so a link to a regular file would not pass as one.
    ASSERT_EQ(lstat(file.path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(TempFileTest, NameCarriesTheLowSixteenBitsOfTheNumber) {
    // 0x12A5F has 17 bits; its low sixteen are 0x2A5F, and the leading 1 must not show in the
    // name.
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

    // The first three numbers hit the two links and the old file, so only the fourth, 4, can
    // succeed. Each collision must lead to the next number, not to an error.
    TempFile file = CreateTempFile(folder.string(), Numbers({1, 2, 3, 4}));
    ASSERT_GE(file.fd, 0) << file.error.message();
    ASSERT_EQ(write(file.fd, "new", 3), 3);
    close(file.fd);

    EXPECT_EQ(file.path, (folder / "DXP4.TMP").string());
    // An open that followed the dangling link would have created its target here.
    EXPECT_FALSE(fs::exists(folder / "made-through-link"));
    EXPECT_EQ(fs::read_symlink(folder / "DXP1.TMP"), folder / "made-through-link");
    EXPECT_EQ(fs::read_symlink(folder / "DXP2.TMP"), victim);
    EXPECT_EQ(FileBytes(victim), "the user's own file");
    EXPECT_EQ(FileBytes(folder / "DXP3.TMP"), "left by an earlier run");
    EXPECT_EQ(FileBytes(folder / "DXP4.TMP"), "new");
}

TEST_F(TempFileTest, GivesUpWhenEveryCandidateIsTaken) {
    WriteFile(folder / "DXP1.TMP", "taken");
    // The source repeats 1 for ever, so each try meets the same taken name; that the call returns
    // at all shows that the tries are bounded.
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
    // The length is given because the bytes include a NUL, where a plain C string would end: 15
    // characters, CR, LF, NUL and 0xFF make 19.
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
        // By default this signal would kill the child at the limit; ignored, it lets the write
        // fail with an error that the code has to handle.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{16, 16};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string data(4096, 'x');
        // _exit skips the test framework's teardown in the child, which would otherwise remove the
        // folder the parent still inspects. Exit code 0 means that the failure was reported as an
        // empty name.
        _exit(WriteTempFile(data.data(), data.size(), folder.string()).empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the short write was reported as success";
    // The child shares the file system, so a partly written file it had left would be seen here.
    EXPECT_TRUE(Names().empty());
}

TEST_F(TempFileTest, WriteTempFileIntoAMissingFolderFails) {
    EXPECT_EQ(WriteTempFile("x", 1, (folder / "absent").string()), "");
}

TEST(TempFolder, IsTmpdirWhenSetElseTmp) {
    const char* saved = std::getenv("TMPDIR");
    // Copied before the first setenv, which may invalidate the pointer that getenv returned.
    std::string savedValue = saved != nullptr ? saved : "";
    setenv("TMPDIR", "/var/tmp", 1);
    EXPECT_EQ(platform::TempFolder(), "/var/tmp");
    setenv("TMPDIR", "", 1);
    EXPECT_EQ(platform::TempFolder(), "/tmp");
    unsetenv("TMPDIR");
    EXPECT_EQ(platform::TempFolder(), "/tmp");
    // When the variable was not set at the start, the unsetenv above has already restored that
    // state.
    if (saved != nullptr) {
        setenv("TMPDIR", savedValue.c_str(), 1);
    }
}

namespace {

// The number of a process that has ended and been reaped: one that is surely gone.
pid_t GoneProcess() {
    pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    int status = 0;
    // Until it is reaped, an ended child keeps its number as a zombie and would still look like an
    // existing process.
    waitpid(child, &status, 0);
    return child;
}

}  // namespace

TEST_F(TempFileTest, ARunFolderIsPrivateAndNamesItsProcess) {
    std::error_code error;
    const std::string made = platform::CreateRunFolder("zanfer-update", folder.string(), error);
    ASSERT_FALSE(made.empty()) << error.message();
    EXPECT_TRUE(std::regex_match(fs::path(made).filename().string(),
                                 std::regex("zanfer-update-[A-Za-z0-9]{6}")))
        << made;
    struct stat info {};
    ASSERT_EQ(stat(made.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    long long pid = 0;
    EXPECT_TRUE(platform::ParseOwnerRecord(
        FileBytes(fs::path(made) / platform::kRunFolderOwnerRecord), pid));
    EXPECT_EQ(pid, getpid());
    // The owner record is the only entry: a new run folder holds nothing else.
    EXPECT_EQ(std::distance(fs::directory_iterator(made), fs::directory_iterator{}), 1);

    EXPECT_TRUE(
        platform::CreateRunFolder("zanfer-update", (folder / "absent").string(), error).empty());
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

TEST(OwnerRecord, OnlyAWholeNumberWithItsLineEndNamesAProcess) {
    const struct {
        std::string text;
        long long pid;  // 0: no process named
    } cases[] = {
        {"4242\n", 4242}, {"4242", 0},
        {"42a\n", 0},     {"\n", 0},
        {"0\n", 0},       {"-5\n", 0},
        {"", 0},          {" 42\n", 0},
        {"1\n", 1},       {"99999999999999999999\n", 0},  // more digits than any process has
    };
    // A failed parse is checked by its result alone; what it leaves in pid is not part of the rule
    // tested here.
    for (const auto& c : cases) {
        long long pid = 0;
        EXPECT_EQ(platform::ParseOwnerRecord(c.text, pid), c.pid != 0) << c.text;
        if (c.pid != 0) {
            EXPECT_EQ(pid, c.pid);
        }
    }
}

// Only a folder that a run of this user left, whose process is gone, is swept; nothing
// is followed through a link, from the temporary folder or from inside the run folder.
TEST_F(TempFileTest, TheSweepRemovesOnlyTheFoldersOfRunsThatAreGone) {
    const std::string gone = std::to_string(GoneProcess()) + "\n";
    const std::string alive = std::to_string(getpid()) + "\n";
    const fs::path outside = folder / "outside";
    fs::create_directory(outside);
    WriteFile(outside / "keep.txt", "not the run's");
    const fs::path abandoned = folder / "zanfer-update-AAAAAA";
    fs::create_directories(abandoned / "inner");
    WriteFile(abandoned / platform::kRunFolderOwnerRecord, gone);
    WriteFile(abandoned / "DXP1.TMP", std::string(1000, 'x'));
    WriteFile(abandoned / "inner" / "flash.bin", "y");
    // Removing the abandoned folder must delete these two links and leave what they point to; the
    // checks on outside at the end prove it.
    fs::create_symlink(outside, abandoned / "link-to-outside");
    fs::create_symlink(outside / "keep.txt", abandoned / "file-link");

    // Each of these lacks something that makes the abandoned folder removable, so each tests one
    // condition of the sweep. The last name has seven characters after the prefix instead of six.
    const struct {
        const char* name;
        std::string record;  // empty: none
    } kept[] = {
        {"zanfer-update-BBBBBB", alive},  // its process still runs
        {"zanfer-update-CCCCCC", ""},     // being made: no record yet
        {"zanfer-update-DDDDDD", "12"},   // half a record
        {"zanfer-demo-EEEEEE", gone},     // another prefix
        {"zanfer-update-FFFFFFF", gone},  // not a run folder's name
    };
    for (const auto& k : kept) {
        fs::create_directory(folder / k.name);
        if (!k.record.empty()) {
            WriteFile(folder / k.name / platform::kRunFolderOwnerRecord, k.record);
        }
    }
    // A link with a run folder's name, to a folder whose record names a process gone.
    WriteFile(outside / platform::kRunFolderOwnerRecord, gone);
    // Name and record both fit here, so being a link is what must save it.
    fs::create_directory_symlink(outside, folder / "zanfer-update-GGGGGG");

    platform::RemoveAbandonedRunFolders("zanfer-update", folder.string());

    // symlink_status does not follow links, so the name itself must be gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(abandoned)));
    for (const auto& k : kept) {
        EXPECT_TRUE(fs::is_directory(folder / k.name)) << k.name;
    }
    EXPECT_TRUE(fs::is_symlink(folder / "zanfer-update-GGGGGG"));
    EXPECT_EQ(FileBytes(outside / "keep.txt"), "not the run's");
    EXPECT_EQ(FileBytes(outside / platform::kRunFolderOwnerRecord), gone);
}

// Another user's folder is never touched, whatever its record says (needs root to give
// a folder to another user).
TEST_F(TempFileTest, TheSweepLeavesAnotherUsersFolder) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to make a folder another user owns";
    }
    const fs::path theirs = folder / "zanfer-update-HHHHHH";
    fs::create_directory(theirs);
    WriteFile(theirs / platform::kRunFolderOwnerRecord, std::to_string(GoneProcess()) + "\n");
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    platform::RemoveAbandonedRunFolders("zanfer-update", folder.string());
    // Looks for the record, not just the folder, so a sweep that emptied the folder but failed to
    // remove it would be caught too.
    EXPECT_TRUE(fs::exists(theirs / platform::kRunFolderOwnerRecord));
}
