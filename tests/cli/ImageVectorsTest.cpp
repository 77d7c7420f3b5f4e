// The check of an --image file's vectors: a flash image whose eight vector words are all
// erased is refused (the programmer's checksum would make them valid), whatever the
// checksum word holds; an image with vectors, or one in RAM, goes on.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cli/ImageChecks.h"
#include "isp/IspHex.h"
#include "isp/IspHexWriter.h"

namespace {

struct VectorCase {
    const char* what;
    uint32_t address;
    std::vector<uint8_t> bytes;
    bool accepted;
};

std::vector<uint8_t> Erased(std::size_t count) {
    return std::vector<uint8_t>(count, 0xFF);
}

std::vector<uint8_t> WithByte(std::vector<uint8_t> bytes, std::size_t at, uint8_t value) {
    bytes[at] = value;
    return bytes;
}

TEST(ImageVectors, AFlashImageWithErasedVectorsIsRefused) {
    const VectorCase cases[] = {
        {"the reset vector written", 0x0, WithByte(Erased(0x80), 0x03, 0xEA), true},
        {"only the FIQ vector written", 0x0, WithByte(Erased(0x80), 0x1C, 0x00), true},
        {"a file that starts after the vectors", 0x40, std::vector<uint8_t>(0x40, 0x11), false},
        {"vectors written as erased flash", 0x0, Erased(0x80), false},
        {"only the checksum word written", 0x0, WithByte(Erased(0x80), 0x14, 0x07), false},
        {"an image in RAM", 0x40000200, std::vector<uint8_t>(0x40, 0x22), true},
    };
    for (const VectorCase& c : cases) {
        const std::string text = IspFormatHex(c.address, c.bytes);
        IspFlatImage image;
        ASSERT_TRUE(IspConvertHexText(text, image).IsOk()) << c.what;
        trust::ImageTrust trust;
        std::vector<std::string> notices;
        std::string error;
        const bool accepted =
            cli::CheckImageFile("image.hex", text, image, {"", true, false}, trust, notices, error);
        EXPECT_EQ(accepted, c.accepted) << c.what << ": " << error;
        if (!c.accepted) {
            EXPECT_NE(error.find("image.hex holds no interrupt vectors"), std::string::npos)
                << error;
        }
    }
}

}  // namespace
