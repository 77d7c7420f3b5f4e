#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Resources.h"
#include "update/BuiltInFirmware.h"

namespace {

// What the built-in image holds, read record by record with every check that a strict
// reader of Intel HEX makes.
struct HexImage {
    std::vector<uint8_t> flat;  // bytes by target address; 0 where no record wrote
    std::vector<bool> covered;
    std::vector<uint32_t> linearSegments;  // values of the type 04 records, in order
    std::map<uint32_t, int> dataLengths;   // data record length -> count
    int startRecords = 0;
    int lines = 0;
    bool eofLast = false;
    std::vector<std::string> faults;
};

int HexValue(std::string_view text, std::size_t pos) {
    auto digit = [](char c) {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return -1;  // the generator writes upper case only
    };
    int high = digit(text[pos]);
    int low = digit(text[pos + 1]);
    return (high < 0 || low < 0) ? -1 : high * 16 + low;
}

std::vector<uint8_t> RecordBytes(std::string_view line, std::vector<std::string>& faults) {
    std::vector<uint8_t> bytes;
    if (line.empty() || line[0] != ':' || line.size() % 2 != 1) {
        faults.push_back("bad record form: " + std::string(line));
        return bytes;
    }
    for (std::size_t pos = 1; pos < line.size(); pos += 2) {
        int value = HexValue(line, pos);
        if (value < 0) {
            faults.push_back("bad digit: " + std::string(line));
            return {};
        }
        bytes.push_back(static_cast<uint8_t>(value));
    }
    uint8_t sum = 0;
    for (uint8_t b : bytes) {
        sum = static_cast<uint8_t>(sum + b);
    }
    if (bytes.size() < 5 || bytes[0] + 5u != bytes.size() || sum != 0) {
        faults.push_back("bad length or checksum: " + std::string(line));
        return {};
    }
    return bytes;
}

void TakeRecord(const std::vector<uint8_t>& r, uint32_t& segment, HexImage& image) {
    const uint32_t length = r[0];
    const uint32_t offset = (r[1] << 8) | r[2];
    switch (r[3]) {
        case 0x00: {
            uint32_t address = segment + offset;
            if (image.flat.size() < address + length) {
                image.flat.resize(address + length, 0);
                image.covered.resize(address + length, false);
            }
            for (uint32_t k = 0; k < length; ++k) {
                image.flat[address + k] = r[4 + k];
                image.covered[address + k] = true;
            }
            ++image.dataLengths[length];
            break;
        }
        case 0x04:
            segment = ((r[4] << 8) | r[5]) << 16;
            image.linearSegments.push_back(segment >> 16);
            break;
        case 0x05:
            ++image.startRecords;
            break;
        default:
            image.faults.push_back("unexpected record type " + std::to_string(r[3]));
    }
}

HexImage ReadHex(std::string_view text) {
    HexImage image;
    uint32_t segment = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find("\r\n", pos);
        if (end == std::string_view::npos ||
            text.substr(pos, end - pos).find('\n') != std::string_view::npos) {
            image.faults.push_back("line without CR LF at offset " + std::to_string(pos));
            break;
        }
        std::vector<uint8_t> r = RecordBytes(text.substr(pos, end - pos), image.faults);
        pos = end + 2;
        ++image.lines;
        if (r.empty()) {
            break;
        }
        if (r[3] == 0x01) {
            image.eofLast = pos == text.size();
            break;
        }
        TakeRecord(r, segment, image);
    }
    return image;
}

std::string_view ResourceText() {
    platform::ResourceData hex = platform::FindResource(kFirmwareResourceType, kFirmwareResourceId);
    return {reinterpret_cast<const char*>(hex.data), hex.size};
}

uint32_t Word(const std::vector<uint8_t>& flat, std::size_t at) {
    return flat[at] | (flat[at + 1] << 8) | (flat[at + 2] << 16) | (uint32_t(flat[at + 3]) << 24);
}

// The build, the version text and the image come from the configure options; the
// program reads the first two through FIRMWARE_BUILD and string table entry 137.
TEST(FirmwareConstants, NameTheConfiguredBuildAndVersion) {
    EXPECT_EQ(FIRMWARE_BUILD, ZANFER_FIRMWARE_BUILD_NUMBER);
    EXPECT_EQ(FirmwareVersionText(), ZANFER_FIRMWARE_VERSION_TEXT);
    EXPECT_EQ(platform::LoadResourceString(IDS_ABOUTBOX), "&About ZanferUpdate...");
}

// What follows holds for the stand-in image, which carries its identity as a marker; a
// maker's image built in through the configure options has none.
#define SKIP_UNLESS_STAND_IN()                                                  \
    if (!ZANFER_FIRMWARE_IS_STAND_IN) {                                         \
        GTEST_SKIP() << "another firmware image is built in, not the stand-in"; \
    }

TEST(FirmwareConstants, StandInIsBuild614Version31717) {
    SKIP_UNLESS_STAND_IN();
    EXPECT_EQ(FIRMWARE_BUILD, 614);
    EXPECT_EQ(FirmwareVersionText(), "3.17.17");
}

TEST(FirmwareImage, HasTheShapeOfTheMakersImage) {
    SKIP_UNLESS_STAND_IN();
    std::string_view text = ResourceText();
    ASSERT_FALSE(text.empty());
    EXPECT_GT(text.size(), 900'000u);
    EXPECT_LT(text.size(), 1'100'000u);

    HexImage image = ReadHex(text);
    EXPECT_TRUE(image.faults.empty()) << image.faults.front();
    EXPECT_TRUE(image.eofLast) << "the end-of-file record must be the last line";
    EXPECT_EQ(image.linearSegments, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(image.startRecords, 1);

    // 32-byte records; only a record that meets the gap or the end is shorter.
    int shortRecords = 0;
    for (auto [length, count] : image.dataLengths) {
        if (length != 32) {
            shortRecords += count;
        }
    }
    EXPECT_GT(image.dataLengths[32], 13000);
    EXPECT_LE(shortRecords, 2);

    // Loads to 0x679B0 bytes from address 0 with no record in 0x1668..0x2FFF.
    ASSERT_EQ(image.flat.size(), 0x679B0u);
    for (uint32_t address = 0; address < image.covered.size(); ++address) {
        bool inGap = address >= 0x1668 && address <= 0x2FFF;
        ASSERT_EQ(image.covered[address], !inGap) << std::hex << "address 0x" << address;
    }
}

TEST(FirmwareImage, StartsWithAnArmVectorTableAwaitingItsChecksum) {
    SKIP_UNLESS_STAND_IN();
    HexImage image = ReadHex(ResourceText());
    ASSERT_GE(image.flat.size(), 64u);
    constexpr uint32_t kLdrPcLiteral = 0xE59FF018;  // LDR PC, [PC, #0x18]
    EXPECT_EQ(Word(image.flat, 0x00), kLdrPcLiteral) << "reset vector";
    EXPECT_EQ(Word(image.flat, 0x04), kLdrPcLiteral) << "undefined instruction";
    // The programmer writes the checksum into word 0x14, so that the eight vector words
    // sum to zero; as delivered they do not, and the word is left for it.
    uint32_t sum = 0;
    for (int word = 0; word < 8; ++word) {
        sum += Word(image.flat, 4 * word);
    }
    EXPECT_NE(sum, 0u);
    EXPECT_EQ(Word(image.flat, 0x14), 0u);
}

TEST(FirmwareImage, MarkerAgreesWithTheVersionTextAndBuild) {
    SKIP_UNLESS_STAND_IN();
    HexImage image = ReadHex(ResourceText());
    std::string_view flat(reinterpret_cast<const char*>(image.flat.data()), image.flat.size());
    std::optional<FirmwareMarker> marker = FindFirmwareMarker(flat);
    ASSERT_TRUE(marker.has_value());
    EXPECT_EQ(marker->version, FirmwareVersionText());
    EXPECT_EQ(marker->build, FIRMWARE_BUILD);
    EXPECT_NE(flat.find("ZVER=3.17.17;ZBUILD=614;"), std::string_view::npos);
}

struct MarkerCase {
    std::string_view bytes;
    bool found;
    const char* version;
    int build;
};

TEST(FindFirmwareMarker, ReadsOnlyACompleteMarker) {
    using namespace std::string_view_literals;
    const MarkerCase cases[] = {
        {"xxZVER=1.2.3;ZBUILD=77;yy", true, "1.2.3", 77},
        {"ZVER=3.17.17;ZBUILD=614;"sv, true, "3.17.17", 614},
        {"\xff\0ZVER=9;ZBUILD=0615;\0"sv, true, "9", 615},
        {"ZVER=;ZBUILD=614;", false, "", 0},                // no version
        {"ZVER=3.17.17;ZBUILD=;", false, "", 0},            // no build digits
        {"ZVER=3.17.17;ZBUILD=614", false, "", 0},          // cut short
        {"ZVER=3.17.17;ZBUILD=61x;", false, "", 0},         // not a number
        {"ZVER=3.17.17;ZBUILD=1234567890;", false, "", 0},  // more digits than an int holds
        {"ZVER=3.1;ZVER=3.2;ZBUILD=5;", true, "3.1;ZVER=3.2", 5},
        {"", false, "", 0},
    };
    for (const MarkerCase& c : cases) {
        std::optional<FirmwareMarker> marker = FindFirmwareMarker(c.bytes);
        ASSERT_EQ(marker.has_value(), c.found) << c.bytes;
        if (marker) {
            EXPECT_EQ(marker->version, c.version) << c.bytes;
            EXPECT_EQ(marker->build, c.build) << c.bytes;
        }
    }
}

}  // namespace
