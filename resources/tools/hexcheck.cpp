// zanfer-hexcheck FILE: reads an Intel HEX file with the programmer's own reader and
// exits 0 when it would be programmed as it is; otherwise prints FILE:LINE: reason
// (FILE: reason when the file as a whole is at fault) and exits 1. The build runs it on the
// firmware image before embedding it.

#include <cstdio>
#include <string>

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
    std::printf("%s: %u bytes from 0x%08X, every record sound\n", argv[1], image.size, image.base);
    return 0;
}
