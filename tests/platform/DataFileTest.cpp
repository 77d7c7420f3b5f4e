/*
 * Runs DataFile and ReplaceFile on real files in a scratch folder and looks at what the file
 * system holds afterwards. A DataFile is opened first, then read and written at byte offsets, with
 * the cause of a failure kept for LastError. ReplaceFile needs no open object: it takes a path and
 * the complete new text, and hands its error back through an argument.
 */
#include "platform/DataFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "tests/support/ScratchFolder.h"

namespace fs = std::filesystem;
using platform::DataFile;
using platform::ReplaceFile;

namespace {

// Reads through the standard stream, not through the code under test. A file that cannot be opened
// gives an empty string.
std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file that survives the process: the first open creates it, later opens find it,
// and bytes written in place come back from a new open.
TEST(DataFileTest, CreatesOnceThenKeepsWhatWasWrittenInPlace) {
    testsupport::ScratchFolder folder;
    std::string path = folder.Path() + "/flash.bin";
    {
        // The block ends this object's life before the second open, so the bytes checked below
        // come through a new object.
        DataFile file;
        bool created = false;
        ASSERT_TRUE(file.OpenOrCreate(path, created));
        EXPECT_TRUE(created);
        ASSERT_TRUE(file.WriteAt(0, "abcdefgh", 8));
        // Overwrites offsets 3 and 4 only: "abcdefgh" becomes "abcXYfgh" and the size stays 8.
        ASSERT_TRUE(file.WriteAt(3, "XY", 2));
    }
    DataFile file;
    // Starts as true, so the false expected below can only come from the call.
    bool created = true;
    ASSERT_TRUE(file.OpenOrCreate(path, created));
    EXPECT_FALSE(created);
    uint64_t size = 0;
    ASSERT_TRUE(file.Size(size));
    EXPECT_EQ(size, 8u);
    char bytes[9] = {};
    ASSERT_TRUE(file.ReadAt(0, bytes, 8));
    EXPECT_STREQ(bytes, "abcXYfgh");
}

TEST(DataFileTest, ReadingPastTheEndIsAFailureNotAShortSuccess) {
    testsupport::ScratchFolder folder;
    DataFile file;
    bool created = false;
    ASSERT_TRUE(file.OpenOrCreate(folder.Path() + "/short.bin", created));
    ASSERT_TRUE(file.WriteAt(0, "1234", 4));
    char bytes[8];
    // Four bytes from offset 2 would end at 6, but the file ends at 4; two bytes could be had, and
    // that must still count as failure.
    EXPECT_FALSE(file.ReadAt(2, bytes, 4));
    EXPECT_NE(file.LastError(), 0);
}

TEST(DataFileTest, OpenInAMissingFolderFailsWithTheSystemError) {
    testsupport::ScratchFolder folder;
    DataFile file;
    bool created = false;
    EXPECT_FALSE(file.OpenOrCreate(folder.Path() + "/missing/flash.bin", created));
    EXPECT_EQ(file.LastError(), ENOENT);
    EXPECT_FALSE(file.IsOpen());
}

TEST(ReplaceFileTest, ReplacesTheWholeFileAndLeavesNothingBeside) {
    testsupport::ScratchFolder folder;
    // The old text is longer than the new one, so a tail left from it would show.
    std::string path = folder.Write("record", "old contents that are longer");
    int error = -1;
    ASSERT_TRUE(ReplaceFile(path, "new", error));
    EXPECT_EQ(FileText(path), "new");
    EXPECT_EQ(folder.Entries(), (std::set<std::string>{"record"}));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST(ReplaceFileTest, AFailedReplaceKeepsTheOldFileAndLeavesNoTemporary) {
    testsupport::ScratchFolder folder;
    std::string path = folder.Write("record", "old");
    // A folder where the file should be cannot be renamed over.
    fs::create_directory(folder.Path() + "/record.d");
    int error = 0;
    // The target is record.d; record stands beside it and must keep its text, and the listing
    // would show a temporary file left behind.
    EXPECT_FALSE(ReplaceFile(folder.Path() + "/record.d", "new", error));
    EXPECT_EQ(error, EISDIR);
    EXPECT_EQ(FileText(path), "old");
    EXPECT_EQ(folder.Entries(), (std::set<std::string>{"record", "record.d"}));
}

}  // namespace
