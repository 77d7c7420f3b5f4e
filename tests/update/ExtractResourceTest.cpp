/*
 * Exercises the copying of a built-in resource to a temporary file, in scratch folders that each
 * test makes for itself. The successful case compares the file with the resource byte for byte and
 * checks its permissions. The failing cases demand an empty path, a fitting error code and an
 * empty folder. The last test fills half of the name space beforehand and checks that the
 * extraction neither reuses nor alters what is there. One test changes process-wide limits and
 * must put them back before it ends.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/Resources.h"
#include "tests/support/ScratchFolder.h"
#include "update/BuiltInFirmware.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ScratchFolder;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string Resource(int id) {
    platform::ResourceData data = platform::FindResource(kFirmwareResourceType, id);
    return {reinterpret_cast<const char*>(data.data), data.size};
}

// Must build names just as the extraction does, upper-case hex without padding (10 gives
// DXPA.TMP), or the planted files would stand where nothing looks.
std::string CandidateName(unsigned number) {
    char name[32];
    std::snprintf(name, sizeof name, "DXP%X.TMP", number);
    return name;
}

TEST(ExtractResourceToTempFile, WritesTheImageByteForByteToAFreshFileEachTime) {
    ScratchFolder folder;
    std::set<std::string> paths;
    for (int port = 0; port < 3; ++port) {
        // Starts non-empty so that a path left untouched by the call would be noticed.
        std::string path = "left over";
        ASSERT_TRUE(ExtractResourceToTempFile(kFirmwareResourceId, kFirmwareResourceType, path,
                                              folder.Path()));
        EXPECT_EQ(fs::path(path).parent_path(), fs::path(folder.Path()));
        EXPECT_EQ(ReadFile(path), Resource(kFirmwareResourceId));
        // Nobody but the owner may read or write the file, and it is not executable.
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        paths.insert(path);
    }
    // The set drops duplicates, so three entries mean three different names.
    EXPECT_EQ(paths.size(), 3u);
    EXPECT_EQ(folder.Entries().size(), 3u);
}

// A missing resource is no system failure; a missing folder is, and says so.
TEST(ExtractResourceToTempFile, FailsWithoutLeavingAnythingBehind) {
    ScratchFolder folder;
    std::string path = "left over";
    // Set to an error beforehand, so the check below proves that the call clears it.
    std::error_code error = std::make_error_code(std::errc::io_error);
    EXPECT_FALSE(ExtractResourceToTempFile(999, "HEX", path, folder.Path(), error));
    EXPECT_EQ(path, "");
    EXPECT_FALSE(error) << error.message();
    EXPECT_FALSE(ExtractResourceToTempFile(kFirmwareResourceId, "BIN", path, folder.Path()));
    EXPECT_EQ(path, "");
    path = "left over";
    EXPECT_FALSE(ExtractResourceToTempFile(kFirmwareResourceId, kFirmwareResourceType, path,
                                           folder.Path() + "/missing", error));
    EXPECT_EQ(path, "");
    EXPECT_EQ(error, std::errc::no_such_file_or_directory) << error.message();
    EXPECT_TRUE(folder.Entries().empty());
}

// A write that falls short (here: the file size limit) must not leave a partial image
// that someone could later take for the real one.
TEST(ExtractResourceToTempFile, ShortWriteRemovesThePartialFile) {
    ScratchFolder folder;
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. When it is ignored, the write past the limit fails with
    // EFBIG instead, which the code under test can handle.
    auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered; an unprivileged process could not raise the hard limit
    // again.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

    std::string path = "left over";
    std::error_code error;
    bool extracted = ExtractResourceToTempFile(kFirmwareResourceId, kFirmwareResourceType, path,
                                               folder.Path(), error);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, oldHandler);

    // Checked after the limit and the handler are restored, so a failure's own output is not
    // subject to them.
    EXPECT_FALSE(extracted);
    EXPECT_EQ(path, "");
    EXPECT_EQ(error, std::errc::file_too_large) << error.message();
    EXPECT_TRUE(folder.Entries().empty());
}

// Files and links planted at half of all candidate names, as an attacker sharing the
// folder or an interrupted earlier run might leave them, are neither written nor
// followed; the extraction takes a free name instead.
TEST(ExtractResourceToTempFile, LeavesPlantedFilesAndLinksAlone) {
    ScratchFolder folder;
    const std::string victim = folder.Path() + "/victim";
    std::ofstream(victim) << "victim";
    // Takes the even numbers: 32768 names, of which the 256 multiples of 256 become files and the
    // rest links to the victim.
    for (unsigned number = 0; number <= 0xFFFF; number += 2) {
        std::string planted = folder.Path() + "/" + CandidateName(number);
        if (number % 256 == 0) {
            std::ofstream(planted) << "planted";
        } else {
            fs::create_symlink(victim, planted);
        }
    }
    for (int port = 0; port < 16; ++port) {
        std::string path;
        ASSERT_TRUE(ExtractResourceToTempFile(kFirmwareResourceId, kFirmwareResourceType, path,
                                              folder.Path()));
        // Skips "DXP" and reads hex up to the dot, so DXP1F3.TMP gives 499, an odd and therefore
        // free number.
        unsigned number = std::stoul(fs::path(path).filename().string().substr(3), nullptr, 16);
        EXPECT_EQ(number % 2, 1u) << path;
        // Keeps the same half of the names free for the next round.
        fs::remove(path);
    }
    EXPECT_EQ(ReadFile(victim), "victim");
    for (unsigned number = 0; number <= 0xFFFF; number += 2) {
        std::string planted = folder.Path() + "/" + CandidateName(number);
        if (number % 256 == 0) {
            ASSERT_EQ(ReadFile(planted), "planted") << planted;
        } else {
            // Looks at the link itself, not its target, so a link replaced by a regular file would
            // be caught.
            ASSERT_TRUE(fs::is_symlink(planted)) << planted;
        }
    }
}

}  // namespace
