// libFuzzer target for the Intel HEX loader: any file content must load or fail with
// one of its codes, never read or write out of bounds, and a loaded image must keep
// the promises the download relies on (word-aligned size, erased bytes readable past
// the end).

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "isp/IspContext.h"
#include "isp/IspHex.h"
#include "isp/IspLineIo.h"
#include "platform/DebugOutput.h"

namespace {

// One scratch file per fuzzing process, rewritten for every input.
const std::string& ScratchPath() {
    static const std::string path = [] {
        std::string pattern = "/tmp/zanfer-hex-fuzz-XXXXXX";
        int fd = mkstemp(pattern.data());
        if (fd >= 0) {
            close(fd);
        }
        return pattern;
    }();
    return path;
}

bool WriteInput(const uint8_t* data, size_t size) {
    std::FILE* file = std::fopen(ScratchPath().c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    bool complete = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && complete;
}

void CheckLoadedImage(const IspContext& context) {
    if (context.imageSize % 4 != 0 ||
        context.image.size() < size_t{context.imageSize} + kIspImageReadSlack) {
        std::abort();
    }
    for (size_t i = context.imageSize; i < size_t{context.imageSize} + kIspImageReadSlack; ++i) {
        if (context.image[i] != 0xFF) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Messages are formatted (level 3: everything but the per-record detail and the
    // debug image file) and dropped.
    platform::SetDebugSink([](const std::string&) {});
    IspSetDebugLevel(3);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!WriteInput(data, size)) {
        return 0;
    }
    std::atomic<int32_t> progress{0};
    std::atomic<bool> cancel{false};
    IspContext context(progress, cancel);
    IspContextDefaults(context);
    context.hexFilePath = ScratchPath();
    int result = IspLoadImage(context);
    if (result == kIspLoadOk) {
        CheckLoadedImage(context);
    } else if (result < kIspLoadCannotOpen || result > kIspLoadOutOfMemory) {
        std::abort();
    }
    return 0;
}
