// zanfer-hexcheck FILE: reads an Intel HEX file with the programmer's own reader and
// exits 0 when it would be programmed as it is; otherwise prints FILE:LINE: reason
// (FILE: reason when the file as a whole is at fault) and exits 1. An image that would
// switch on the chip's code read protection is refused too: no carried image may lock a
// unit's boot loader out. The build runs it on the firmware image before embedding it.

#include <cstdio>
#include <string>

#include "isp/IspCodeProtection.h"
#include "isp/IspImageFile.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zanfer-hexcheck FILE.hex\n");
        return 2;
    }
    std::string text;
    IspFlatImage image;
    IspHexFault fault = IspReadImageFile(argv[1], text);
    if (fault.IsOk()) {
        fault = IspConvertHexText(text, image);
    }
    if (!fault.IsOk()) {
        std::fprintf(stderr, "%s\nThe firmware image is refused.\n",
                     IspHexFaultText(argv[1], fault).c_str());
        return 1;
    }
    if (IspCodeProtection protection = IspImageCodeProtection(image);
        protection != IspCodeProtection::None) {
        std::fprintf(stderr,
                     "%s: switches on code read protection %s with its word at 0x%08X: %s.\n"
                     "The firmware image is refused.\n",
                     argv[1], IspCodeProtectionName(protection).c_str(), kIspCodeProtectionAddress,
                     IspCodeProtectionEffect(protection).c_str());
        return 1;
    }
    for (const IspHexOverlap& overlap : image.overlaps) {
        std::printf("%s:%d: writes 0x%08X..0x%08X over what line %d wrote\n", argv[1], overlap.line,
                    overlap.first, overlap.last, overlap.earlierLine);
    }
    std::printf("%s: %u bytes from 0x%08X, every record sound\n", argv[1], image.size, image.base);
    return 0;
}
