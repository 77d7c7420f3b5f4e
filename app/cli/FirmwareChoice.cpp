#include "app/cli/FirmwareChoice.h"

#include <cstdio>
#include <system_error>

#include "app/cli/Interrupt.h"
#include "isp/IspHex.h"
#include "isp/IspImageFile.h"
#include "isp/IspPlan.h"
#include "platform/FileIo.h"
#include "platform/Resources.h"
#include "platform/TempFile.h"
#include "update/BuiltInFirmware.h"
#include "update/Sha256.h"

namespace cli {
namespace {

constexpr const char* kRefused = "The image is refused; nothing was sent to any instrument.";

// The whole text read into content; false with the reason when it cannot be. A pipe is
// read as well (the copy made of it is what the programmer loads), so this is not the
// programmer's own file reading, which needs a length first.
bool ReadImageFile(const std::string& path, std::string& content, std::string& reason) {
    std::error_code error;
    if (!platform::ReadWholeFile(path, content, error)) {
        reason = error == std::errc::is_a_directory ? "is a directory"
                                                    : "cannot read the file: " + error.message();
        return false;
    }
    return true;
}

// The flat image's size as the programmer sends it: whole words.
uint64_t SentBytes(const IspFlatImage& image) {
    return (uint64_t{image.size} + 3) & ~uint64_t{3};
}

std::string_view FlatImage(const IspFlatImage& image) {
    return {reinterpret_cast<const char*>(image.bytes.data()), image.size};
}

}  // namespace

FirmwareChoice::~FirmwareChoice() {
    if (!m_copyPath.empty()) {
        InterruptGuard::ForgetAtAbruptEnd(m_copyPath);
        std::error_code ignored;
        platform::RemoveFile(m_copyPath, ignored);
    }
}

bool FirmwareChoice::UseBuiltIn(std::string& error) {
    platform::ResourceData image =
        platform::FindResource(kFirmwareResourceType, kFirmwareResourceId);
    if (!image) {
        error = "this program carries no firmware image";
        return false;
    }
    IspFlatImage flat;
    IspConvertHexText(std::string_view(reinterpret_cast<const char*>(image.data), image.size),
                      flat);             // the build checked it whole
    m_chosen.source = FirmwareSource{};  // empty path: the sequence extracts it per port
    m_chosen.source.build = FIRMWARE_BUILD;
    m_chosen.source.checkBuild = true;
    m_chosen.version = FirmwareVersionText();
    m_chosen.imageBytes = SentBytes(flat);
    m_chosen.description =
        "built-in firmware " + m_chosen.version + " (" + BuildText(FIRMWARE_BUILD) + ")";
    m_chosen.image.builtIn = true;
    m_chosen.image.sha256 =
        Sha256Hex(std::string_view(reinterpret_cast<const char*>(image.data), image.size));
    return true;
}

bool FirmwareChoice::UseImageFile(const std::string& path, std::string& error,
                                  std::string& notice) {
    std::string content;
    std::string reason;
    IspFlatImage flat;
    if (!ReadImageFile(path, content, reason)) {
        error = path + ": " + reason + "\n" + kRefused;
        return false;
    }
    if (IspHexFault fault = IspConvertHexText(content, flat); !fault.IsOk()) {
        error = IspHexFaultText(path, fault) + "\n" + kRefused;
        return false;
    }
    if (std::string problem = IspStartAddressProblem(flat.start); !problem.empty()) {
        char start[16];
        std::snprintf(start, sizeof start, "0x%08lX", static_cast<unsigned long>(flat.start));
        error = path + ": its start address " + start + " " + problem + "\n" + kRefused;
        return false;
    }
    const std::string folder = platform::TempFolder();
    std::error_code copyError;
    m_copyPath = platform::WriteTempFile(content.data(), content.size(), folder, copyError);
    if (m_copyPath.empty()) {
        error = "cannot make a temporary copy of " + path + " in " + folder + ": " +
                copyError.message();
        return false;
    }
    InterruptGuard::RemoveAtAbruptEnd(m_copyPath);
    m_chosen.source.hexFilePath = m_copyPath;
    // The digest of the checked bytes, which are what the copy holds and is programmed.
    m_chosen.image.builtIn = false;
    m_chosen.image.fileName = path;
    m_chosen.image.sha256 = Sha256Hex(content);
    m_chosen.imageBytes = SentBytes(flat);
    if (auto marker = FindFirmwareMarker(FlatImage(flat))) {
        m_chosen.source.build = marker->build;
        m_chosen.source.checkBuild = true;
        m_chosen.version = marker->version;
        m_chosen.description =
            path + ", firmware " + marker->version + " (" + BuildText(marker->build) + ")";
    } else {
        m_chosen.source.checkBuild = false;
        m_chosen.description = path;
        notice = path +
                 " carries no ZVER=...;ZBUILD=...; marker: its build is unknown, so the build "
                 "test is skipped and every unit found is programmed.";
    }
    return true;
}

}  // namespace cli
