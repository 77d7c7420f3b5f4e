#include "isp/IspImageFile.h"

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "isp/IspDebug.h"
#include "platform/FileIo.h"

namespace {

IspHexFault FileFault(uint32_t code, std::string reason) {
    return {code, 0, std::move(reason)};
}

// The trace's own words for a file that could not be read, then the user's.
void TraceReadFault(IspContext& context, const IspHexFault& fault) {
    if (fault.code == kIspLoadCannotOpen) {
        IspDebugPrint(context, 1, "Can't _open file %s\n", context.hexFilePath.c_str());
    } else if (fault.reason != "is empty") {
        IspDebugPrint(context, 1, "\nFileLength = -1 !?!\n");
    }
    IspDebugPrint(context, 1, "%s\n", IspHexFaultText(context.hexFilePath, fault).c_str());
}

// Debug aid at level 4 and up: the converted image as a binary file where the trace
// says. A file that cannot be written costs the run nothing.
void WriteDebugImage(const IspContext& context) {
    if (context.trace.debugImagePath.empty()) {
        return;
    }
    std::error_code ignored;
    platform::WriteWholeFile(context.trace.debugImagePath, context.image.data(), context.imageSize,
                             ignored);
}

void PadToWords(IspContext& context) {
    uint32_t padded = (context.imageSize + 3) & ~uint32_t{3};
    if (padded != context.imageSize) {
        IspDebugPrint(
            context, 2, "Warning:  data not aligned to 32 bits, padded (length was %lX, now %lX)\n",
            static_cast<unsigned long>(context.imageSize), static_cast<unsigned long>(padded));
        context.imageSize = padded;
    }
}

uint32_t ConvertText(IspContext& context, std::string_view text) {
    IspDebugPrint(context, 3, "Converting file %s to binary format...\n",
                  context.hexFilePath.c_str());
    IspFlatImage flat;
    IspHexFault fault = IspConvertHexText(text, flat, context.trace);
    // What was converted so far stays in the context, as the trace describes it.
    context.image = std::move(flat.bytes);
    context.imageSize = flat.size;
    context.imageBase = flat.base;
    context.startAddress = flat.start;
    if (!fault.IsOk()) {
        return fault.code;
    }
    IspDebugPrint(context, 2, "\tconverted to binary format...\n");
    if (context.trace.level >= 4) {
        WriteDebugImage(context);
    }
    return kIspLoadOk;
}

uint32_t LoadImage(IspContext& context) {
    std::string text;
    if (IspHexFault fault = IspReadImageFile(context.hexFilePath, text); !fault.IsOk()) {
        TraceReadFault(context, fault);
        return fault.code;
    }
    IspDebugPrint(context, 2, "File %s:\n\tloaded...\n", context.hexFilePath.c_str());
    if (context.convertHex) {
        if (uint32_t result = ConvertText(context, text); result != kIspLoadOk) {
            return result;
        }
    } else {
        context.image.assign(text.begin(), text.end());
        context.imageSize = static_cast<uint32_t>(text.size());
    }
    IspDebugPrint(context, 2, "\timage size : %ld\n", static_cast<long>(context.imageSize));
    if (context.imageSize == 0) {
        // Nothing to program: refused here, before the download erases anything.
        IspDebugPrint(context, 1, "No data in file %s\n", context.hexFilePath.c_str());
        return kIspLoadNoLength;
    }
    PadToWords(context);
    size_t readable = size_t{context.imageSize} + kIspImageReadSlack;
    if (context.image.size() < readable) {
        context.image.resize(readable, kIspErasedByte);
    }
    return kIspLoadOk;
}

}  // namespace

// The size is asked first, so that an empty file and a folder get their own words and
// the memory for the text is claimed (or refused) before anything is read; only the
// bytes actually read are used, since the file is outside input and may change.
IspHexFault IspReadImageFile(const std::string& path, std::string& text) {
    std::uint64_t size = 0;
    std::error_code error;
    if (!platform::RegularFileSize(path, size, error)) {
        if (error == std::errc::is_a_directory) {
            return FileFault(kIspLoadCannotOpen, "is a directory");
        }
        if (error == std::errc::invalid_seek) {
            return FileFault(kIspLoadNoLength, "has no length: it is not a regular file");
        }
        return FileFault(kIspLoadCannotOpen, "cannot read the file: " + error.message());
    }
    text.reserve(static_cast<size_t>(size));
    if (!platform::ReadWholeFile(path, text, error)) {
        return FileFault(kIspLoadCannotOpen, "cannot read the file: " + error.message());
    }
    if (text.empty()) {
        return FileFault(kIspLoadNoLength, "is empty");
    }
    return {};
}

std::string IspHexFaultText(const std::string& path, const IspHexFault& fault) {
    if (fault.line <= 0) {
        return path + ": " + fault.reason;
    }
    return path + ":" + std::to_string(fault.line) + ": " + fault.reason;
}

Outcome IspLoadImage(IspContext& context) {
    context.image.clear();
    context.imageSize = 0;
    context.imageBase = 0;
    context.startAddress = 0;
    try {
        uint32_t result = LoadImage(context);
        return result == kIspLoadOk ? Outcome::Success() : Outcome::ImageFailed(result);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    IspDebugPrint(context, 1, "Not enough memory to load file %s\n", context.hexFilePath.c_str());
    return Outcome::ImageFailed(kIspLoadOutOfMemory);
}
