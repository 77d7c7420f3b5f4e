// zanfer-hexcheck FILE: reads an Intel HEX file with the programmer's own reader and
// exits 0 when it would be programmed as it is; otherwise prints FILE:LINE: reason and
// exits 1. The build runs it on the firmware image before embedding it.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "isp/IspHex.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zanfer-hexcheck FILE.hex\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    if (!file) {
        std::fprintf(stderr, "%s: cannot read the file\n", argv[1]);
        return 1;
    }
    IspFlatImage image;
    IspHexFault fault = IspConvertHexText(text.str(), image);
    if (!fault.IsOk()) {
        std::fprintf(stderr, "%s:%d: %s\nThe firmware image is refused.\n", argv[1], fault.line,
                     fault.reason.c_str());
        return 1;
    }
    std::printf("%s: %u bytes from 0x%08X, every record sound\n", argv[1], image.size, image.base);
    return 0;
}
