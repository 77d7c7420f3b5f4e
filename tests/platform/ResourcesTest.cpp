/*
 * Looks up resources by type and id, or strings by number, and compares them with what the program
 * should carry: the bytes of a sample file on disk, or literal text. A lookup that matches nothing
 * must give a false result of size 0, or an empty string.
 */
#include "platform/Resources.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

using platform::FindResource;
using platform::LoadResourceString;

namespace {

std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(Resources, EmbeddedDataIsTheFileByteForByte) {
    std::string expected = FileBytes(ZANFER_TEST_DATA_DIR "/sample.bin");
    // FileBytes returns an empty string for a file it can't open, so without this check a missing
    // sample would be compared as if it were real data.
    ASSERT_FALSE(expected.empty());
    platform::ResourceData found = FindResource("TEST", 7);
    ASSERT_TRUE(found);
    ASSERT_EQ(found.size, expected.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(found.data), found.size), expected);
}

TEST(Resources, MissingTypeOrIdFindsNothing) {
    struct Case {
        const char* type;
        int id;
    };
    for (const Case& c : {Case{"TEST", 8}, Case{"HEX", 7}, Case{"", 7}, Case{"TEST", -7}}) {
        platform::ResourceData found = FindResource(c.type, c.id);
        EXPECT_FALSE(found) << c.type << " " << c.id;
        EXPECT_EQ(found.size, 0u) << c.type << " " << c.id;
    }
}

TEST(Resources, StringTableEntriesAreTakenLiterally) {
    EXPECT_EQ(LoadResourceString(1), "plain text");
    EXPECT_EQ(LoadResourceString(2), "semi;colon \"quoted\" back\\slash @AT@ ${DOLLAR}");
}

TEST(Resources, MissingStringIsEmpty) {
    EXPECT_EQ(LoadResourceString(3), "");
    EXPECT_EQ(LoadResourceString(0), "");
}
