// Any file content must load or fail with one of the loader's codes, never read or write
// out of bounds, and a loaded image must keep the promises the download relies on
// (word-aligned size, erased bytes readable past the end).

#include "fuzz/HexLoaderHarness.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "fuzz/FuzzSupport.h"
#include "isp/IspContext.h"
#include "isp/IspImageFile.h"

namespace hexloaderfuzz {

namespace {

// Level 3: everything but the per-record detail and the debug image file.
constexpr int32_t kDebugLevel = 3;

// One scratch file per process, rewritten for every input.
const std::string& ScratchPath() {
    static const std::string kPath = [] {
        std::string pattern = "/tmp/zanfer-hex-fuzz-XXXXXX";
        int fd = mkstemp(pattern.data());
        if (fd >= 0) {
            close(fd);
        }
        return pattern;
    }();
    return kPath;
}

bool WriteInput(const uint8_t* data, size_t size) {
    std::FILE* file = std::fopen(ScratchPath().c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    bool complete = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && complete;
}

std::string CheckLoadedImage(const IspContext& context) {
    if (context.imageSize % 4 != 0) {
        return "the loaded image's size is not a whole number of words";
    }
    if (context.image.size() < size_t{context.imageSize} + kIspImageReadSlack) {
        return "the loaded image leaves less readable room past its end than the download reads";
    }
    for (size_t i = context.imageSize; i < size_t{context.imageSize} + kIspImageReadSlack; ++i) {
        if (context.image[i] != 0xFF) {
            return "a byte past the loaded image's end is not erased (0xFF)";
        }
    }
    return {};
}

}  // namespace

std::string FuzzOne(const uint8_t* data, size_t size) {
    if (!WriteInput(data, size)) {
        return "the scratch file could not be written";
    }
    std::atomic<int32_t> progress{0};
    std::atomic<bool> cancel{false};
    IspContext context(progress, cancel);
    IspContextDefaults(context);
    context.trace = fuzzsupport::DroppedIspTrace(kDebugLevel, 0);
    context.hexFilePath = ScratchPath();
    Outcome result = IspLoadImage(context);
    if (result.IsOk()) {
        return CheckLoadedImage(context);
    }
    if (result.code < kIspLoadCannotOpen || result.code > kIspLoadOutOfMemory) {
        return "IspLoadImage returned a code it does not define: " + std::to_string(result.code);
    }
    return {};
}

}  // namespace hexloaderfuzz
