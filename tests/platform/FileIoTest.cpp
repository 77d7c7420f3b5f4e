/*
 * Drives the file functions of the platform layer against a fresh scratch folder, checking both
 * the bytes that end up on disk and the std::error_code given for a failure. Most tests follow one
 * path: prepare a file or folder, call the function, then read the result back or list the folder
 * to show that nothing extra was left. Two parameterized suites run one body over a table of rows,
 * for places that cannot be written and for the states a shared log may be in before a line is
 * added. The bounded reads at the end take their limits from a small helper.
 */
#include "platform/FileIo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "platform/TempFile.h"
#include "tests/support/ScratchFolder.h"

namespace {

using platform::AppendFile;
using platform::ReadWholeFile;
using platform::RegularFileSize;
using platform::RemoveFile;
using platform::WriteWholeFile;

// GoogleTest builds a new fixture object for each test, so no test sees the files of another. The
// folder's path is empty when it could not be made, which is why the tests assert on it before
// anything else.
class FileIoTest : public ::testing::Test {
protected:
    testsupport::ScratchFolder m_folder;
    // Only joins the names; nothing is created, so it serves for missing files too.
    std::string Path(const char* name) const { return m_folder.Path() + "/" + name; }
};

// Every byte value, a size beyond one read, and a file written over a longer one.
TEST_F(FileIoTest, WhatIsWrittenReadsBackExactly) {
    ASSERT_FALSE(m_folder.Path().empty());
    std::string bytes;
    for (int i = 0; i < 200000; ++i) {
        // As 7 and 256 share no factor, any 256 bytes in a row hold each value once: 36 gives 252,
        // and 37 gives 259, which wraps to 3. Nul bytes and line ends are therefore among the
        // data.
        bytes.push_back(static_cast<char>(i * 7));
    }
    std::error_code error;
    std::string path = Path("image.bin");
    ASSERT_TRUE(WriteWholeFile(path, bytes.data(), bytes.size(), error)) << error.message();
    std::string back;
    ASSERT_TRUE(ReadWholeFile(path, back, error)) << error.message();
    EXPECT_EQ(back, bytes);

    // Five bytes go over 200000. The old tail must be gone from the file, and the read must
    // replace what the string held, not add to it.
    ASSERT_TRUE(WriteWholeFile(path, "short", 5, error));
    ASSERT_TRUE(ReadWholeFile(path, back, error));
    EXPECT_EQ(back, "short");

    // An empty file reads as success. The string still holds "short" before the call, so it must
    // be cleared by the read.
    ASSERT_TRUE(WriteWholeFile(path, "", 0, error));
    ASSERT_TRUE(ReadWholeFile(path, back, error));
    EXPECT_TRUE(back.empty());
}

// The cases a caller words itself must be told apart from the rest.
TEST_F(FileIoTest, AFailureNamesItsReason) {
    ASSERT_FALSE(m_folder.Path().empty());
    std::string contents = "kept";
    std::error_code error;
    // On POSIX systems a folder can be opened for reading and fails only when it is read, yet the
    // reason must still come out as a folder.
    EXPECT_FALSE(ReadWholeFile(m_folder.Path(), contents, error));
    EXPECT_EQ(error, std::errc::is_a_directory);
    EXPECT_FALSE(ReadWholeFile(Path("missing.hex"), contents, error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(error.message().empty());
    // The parent folder is missing and is not made on the way; the caller gets the same reason as
    // for a missing file.
    EXPECT_FALSE(WriteWholeFile(Path("no-folder/out.bin"), "x", 1, error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(WriteWholeFile(m_folder.Path(), "x", 1, error));
    EXPECT_EQ(error, std::errc::is_a_directory);
}

// A file written whole replaces the one there, and the folder holds nothing else after:
// no new file is left beside it, after a failure either.
TEST_F(FileIoTest, AFileWrittenWholeTakesThePlaceOfTheOldOne) {
    ASSERT_FALSE(m_folder.Path().empty());
    std::error_code error;
    const std::string path = Path("backup.hex");
    ASSERT_TRUE(platform::WriteFileWhole(path, "first, longer text", error)) << error.message();
    ASSERT_TRUE(platform::WriteFileWhole(path, "second", error)) << error.message();
    std::string back;
    ASSERT_TRUE(ReadWholeFile(path, back, error));
    EXPECT_EQ(back, "second");
    // A temporary file left from either write would appear here as a second name.
    EXPECT_EQ(m_folder.Entries(), std::set<std::string>{"backup.hex"});
}

// One row for the refusal test. The name becomes part of the test's name, and the reason is
// expected from the check and from the write alike.
struct UnwritablePlace {
    const char* name;
    const char* path;  // in the scratch folder
    std::errc reason;
};

// FileIoTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in that base a second time.
class FileWholeRefusal : public FileIoTest, public testing::WithParamInterface<UnwritablePlace> {};

// Neither the check nor the write leaves anything behind, and a folder in the file's
// place is left as it was.
TEST_P(FileWholeRefusal, IsFoundByTheCheckAndLeavesNothingBehind) {
    ASSERT_FALSE(m_folder.Path().empty());
    std::error_code error;
    // Despite its name taken.hex is a folder. It is made for both rows, so the listing expected at
    // the end is the same for each.
    ASSERT_TRUE(platform::MakeFolders(Path("taken.hex"), error));
    const std::string path = Path(GetParam().path);
    EXPECT_FALSE(platform::CheckFileWritable(path, error));
    EXPECT_EQ(error, GetParam().reason) << error.message();
    EXPECT_FALSE(platform::WriteFileWhole(path, "bytes", error));
    EXPECT_EQ(error, GetParam().reason) << error.message();
    // For the row with the missing folder this also shows that no-folder was not created.
    EXPECT_EQ(m_folder.Entries(), std::set<std::string>{"taken.hex"});
    // A temporary file could also have been put inside the folder, where the listing above would
    // not show it.
    EXPECT_TRUE(std::filesystem::is_empty(Path("taken.hex")));
}

INSTANTIATE_TEST_SUITE_P(Places, FileWholeRefusal,
                         testing::Values(UnwritablePlace{"MissingFolder", "no-folder/out.hex",
                                                         std::errc::no_such_file_or_directory},
                                         UnwritablePlace{"FolderInItsPlace", "taken.hex",
                                                         std::errc::is_a_directory}),
                         [](const testing::TestParamInfo<UnwritablePlace>& tested) {
                             // GoogleTest accepts only letters, digits and underscores here, and
                             // the names must differ within the suite.
                             return std::string(tested.param.name);
                         });

TEST_F(FileIoTest, TheCheckOfAWritablePlaceLeavesItAsItWas) {
    ASSERT_FALSE(m_folder.Path().empty());
    std::error_code error;
    EXPECT_TRUE(platform::CheckFileWritable(Path("new.hex"), error)) << error.message();
    // The check may not leave a new file behind where there was none.
    EXPECT_TRUE(m_folder.Empty());
    ASSERT_TRUE(WriteWholeFile(Path("old.hex"), "old", 3, error));
    EXPECT_TRUE(platform::CheckFileWritable(Path("old.hex"), error)) << error.message();
    std::string back;
    ASSERT_TRUE(ReadWholeFile(Path("old.hex"), back, error));
    // Nor may it empty or change a file that is already there.
    EXPECT_EQ(back, "old");
    EXPECT_EQ(m_folder.Entries(), std::set<std::string>{"old.hex"});
}

TEST_F(FileIoTest, RemovingAFileThatIsGoneSucceeds) {
    ASSERT_FALSE(m_folder.Path().empty());
    std::error_code error;
    std::string path = Path("copy.hex");
    ASSERT_TRUE(WriteWholeFile(path, "x", 1, error));
    EXPECT_TRUE(RemoveFile(path, error)) << error.message();
    std::string contents;
    // The failed read between the two removals proves that the first one took the file away, so
    // the second one really meets a missing file.
    EXPECT_FALSE(ReadWholeFile(path, contents, error));
    EXPECT_TRUE(RemoveFile(path, error)) << error.message();
}

TEST_F(FileIoTest, RemovingAllTakesAFolderWithWhatItHolds) {
    ASSERT_FALSE(m_folder.Path().empty());
    std::error_code error;
    // A path that never existed counts as removed, as with RemoveFile.
    EXPECT_TRUE(platform::RemoveAll(Path("never-made"), error)) << error.message();
    // The new folder lies inside the scratch folder, and an empty string means that it could not
    // be made. The assertion matters: with an empty path the file below would be written to the
    // root folder.
    const std::string made = platform::CreatePrivateFolder("run", m_folder.Path());
    ASSERT_FALSE(made.empty());
    ASSERT_TRUE(WriteWholeFile(made + "/image.hex", "x", 1, error));
    EXPECT_TRUE(platform::RemoveAll(made, error)) << error.message();
    std::string contents;
    EXPECT_FALSE(ReadWholeFile(made + "/image.hex", contents, error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

TEST_F(FileIoTest, RegularFileSizeTellsEmptyFilesAndFoldersApart) {
    ASSERT_FALSE(m_folder.Path().empty());
    std::error_code error;
    // Starts at 99, so the 0 expected for the empty file must have been stored by the call.
    std::uint64_t size = 99;
    ASSERT_TRUE(WriteWholeFile(Path("empty.hex"), "", 0, error));
    // An empty file is a success with size 0. A caller must go by the returned bool, not by the
    // size, to notice a failure.
    ASSERT_TRUE(RegularFileSize(Path("empty.hex"), size, error)) << error.message();
    EXPECT_EQ(size, 0u);
    ASSERT_TRUE(WriteWholeFile(Path("five.hex"), "12345", 5, error));
    ASSERT_TRUE(RegularFileSize(Path("five.hex"), size, error)) << error.message();
    EXPECT_EQ(size, 5u);
    EXPECT_FALSE(RegularFileSize(m_folder.Path(), size, error));
    EXPECT_EQ(error, std::errc::is_a_directory);
    EXPECT_FALSE(RegularFileSize(Path("missing.hex"), size, error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

// Each piece can be read back as soon as it is appended, without a close; a file made
// again starts empty.
TEST_F(FileIoTest, AppendedPiecesReadBackAtOnce) {
    ASSERT_FALSE(m_folder.Path().empty());
    std::error_code error;
    std::string path = Path("events.jsonl");
    // The 13 bytes give Create something to discard; without them a Create that kept old contents
    // would pass.
    ASSERT_TRUE(WriteWholeFile(path, "old contents\n", 13, error));
    AppendFile file;
    ASSERT_TRUE(file.Create(path, error)) << error.message();
    EXPECT_TRUE(file.IsOpen());
    std::string back;
    // The path is opened for reading while the AppendFile still has it open, here and after each
    // piece below. A piece held back in a buffer until Close would be missing from the text.
    ASSERT_TRUE(ReadWholeFile(path, back, error));
    EXPECT_EQ(back, "");
    ASSERT_TRUE(file.Append("{\"a\":1}\n", error)) << error.message();
    ASSERT_TRUE(ReadWholeFile(path, back, error));
    EXPECT_EQ(back, "{\"a\":1}\n");
    ASSERT_TRUE(file.Append("{\"b\":2}\n", error));
    ASSERT_TRUE(ReadWholeFile(path, back, error));
    EXPECT_EQ(back, "{\"a\":1}\n{\"b\":2}\n");
    file.Close();
    EXPECT_FALSE(file.IsOpen());

    AppendFile nowhere;
    // A failed Create leaves the object closed, so IsOpen can be relied on afterwards.
    EXPECT_FALSE(nowhere.Create(Path("no-folder/events.jsonl"), error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(nowhere.IsOpen());
}

// One row: the file's text before the append and the whole text expected after it.
struct SharedAppendCase {
    const char* name;
    const char* before;  // null: no file yet
    const char* after;   // what the file holds after "{\"b\":2}\n" was appended
};

class SharedAppendTest : public FileIoTest,
                         public ::testing::WithParamInterface<SharedAppendCase> {};

// The line is added whole; after a line a writer left unfinished it starts a line of
// its own, and nothing else is changed.
TEST_P(SharedAppendTest, TheLineStartsALineOfItsOwn) {
    ASSERT_FALSE(m_folder.Path().empty());
    const SharedAppendCase& c = GetParam();
    const std::string path = Path("history.jsonl");
    std::error_code error;
    // Null and "" are different cases: null leaves the file unmade, so the append has to create
    // it, while "" makes an empty file first. The length is taken up to the first nul, so a row's
    // text cannot contain one.
    if (c.before != nullptr) {
        ASSERT_TRUE(WriteWholeFile(path, c.before, std::string(c.before).size(), error));
    }
    // Takes the path on each call, with no object kept open between appends.
    ASSERT_TRUE(platform::AppendLineShared(path, "{\"b\":2}\n", error)) << error.message();
    std::string back;
    ASSERT_TRUE(platform::ReadSharedFile(path, back, error)) << error.message();
    EXPECT_EQ(back, c.after);
}

// What counts is whether the old text ends in a line feed. "TornLine" ends in {"a": without one,
// so a line feed is put in before the new line, and the torn piece stays as it was. "WholeLines"
// and "WindowsLineEnd" both end in one, so nothing is put between, and the carriage return is
// kept. An empty or missing file gets no blank line at its start.
INSTANTIATE_TEST_SUITE_P(
    Files, SharedAppendTest,
    ::testing::Values(
        SharedAppendCase{"Missing", nullptr, "{\"b\":2}\n"},
        SharedAppendCase{"Empty", "", "{\"b\":2}\n"},
        SharedAppendCase{"WholeLines", "{\"a\":1}\n", "{\"a\":1}\n{\"b\":2}\n"},
        SharedAppendCase{"TornLine", "{\"a\":1}\n{\"a\":", "{\"a\":1}\n{\"a\":\n{\"b\":2}\n"},
        SharedAppendCase{"WindowsLineEnd", "{\"a\":1}\r\n", "{\"a\":1}\r\n{\"b\":2}\n"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(FileIoTest, SharedFileFailuresNameTheirReason) {
    ASSERT_FALSE(m_folder.Path().empty());
    std::error_code error;
    std::string contents;
    EXPECT_FALSE(platform::ReadSharedFile(Path("missing.jsonl"), contents, error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    // Appending creates a missing file but not a missing folder; MakeFolders has to come first, as
    // it does below.
    EXPECT_FALSE(platform::AppendLineShared(Path("no-folder/h.jsonl"), "x\n", error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    // Makes a, a/b and a/b/c in one call, none of which exist yet.
    ASSERT_TRUE(platform::MakeFolders(Path("a/b/c"), error)) << error.message();
    EXPECT_TRUE(platform::MakeFolders(Path("a/b/c"), error)) << "a folder already there is fine";
    EXPECT_TRUE(platform::AppendLineShared(Path("a/b/c/h.jsonl"), "x\n", error)) << error.message();
}

}  // namespace

namespace {

// The stop function is left unset, so a read runs to its end or its bound unless the test adds
// one.
platform::ReadBounds Bounds(std::size_t maxBytes) {
    platform::ReadBounds bounds;
    bounds.maxBytes = maxBytes;
    bounds.pipeTime = std::chrono::seconds(5);
    return bounds;
}

}  // namespace

// A file up to the bound is read whole, a byte more is refused as too large, and what
// cannot be read names its reason.
TEST_F(FileIoTest, ABoundedReadTakesUpToItsBoundAndRefusesMore) {
    ASSERT_FALSE(m_folder.Path().empty());
    const std::string ten(10, ':');
    m_folder.Write("ten.hex", ten);
    m_folder.Write("empty.hex", "");
    // The bound is inclusive: ten bytes pass with 10 and 11 and are refused with 9. The last two
    // rows show that a folder and a missing file keep their own reasons under a bound.
    const struct {
        std::string path;
        std::size_t bound;
        std::errc refused;  // std::errc{} when it is read
    } cases[] = {
        {Path("ten.hex"), 10, std::errc{}},
        {Path("ten.hex"), 11, std::errc{}},
        {Path("ten.hex"), 9, std::errc::file_too_large},
        {Path("empty.hex"), 10, std::errc{}},
        {m_folder.Path(), 10, std::errc::is_a_directory},
        {Path("missing.hex"), 10, std::errc::no_such_file_or_directory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " within " + std::to_string(c.bound));
        // The seven bytes already there must be gone after a successful read: for empty.hex the
        // size has to be 0, not 7.
        std::string contents = "earlier";
        std::error_code error;
        const bool read = platform::ReadBoundedFile(c.path, Bounds(c.bound), contents, error);
        // The zero value of std::errc means no error, which lets it mark the rows that are to be
        // read.
        if (c.refused == std::errc{}) {
            EXPECT_TRUE(read) << error.message();
            // Of the rows that are read, those not for ten.hex are for the empty file, hence the
            // 0.
            EXPECT_EQ(contents.size(), c.path == Path("ten.hex") ? ten.size() : 0u);
        } else {
            EXPECT_FALSE(read);
            EXPECT_EQ(error, c.refused) << error.message();
        }
    }
}

TEST_F(FileIoTest, ABoundedReadThatIsAskedToStopGivesUp) {
    ASSERT_FALSE(m_folder.Path().empty());
    // 200000 bytes lie well below the bound of 1048576, so the size cannot be the cause of the
    // refusal.
    m_folder.Write("image.hex", std::string(200000, ':'));
    platform::ReadBounds bounds = Bounds(1 << 20);
    // Answers yes from the first time it is asked, so the read must give up even though the file
    // is ready and whole.
    bounds.stop = [] { return true; };
    std::string contents;
    std::error_code error;
    EXPECT_FALSE(platform::ReadBoundedFile(Path("image.hex"), bounds, contents, error));
    EXPECT_EQ(error, std::errc::operation_canceled);
}
