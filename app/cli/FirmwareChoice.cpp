#include "app/cli/FirmwareChoice.h"

#include <chrono>
#include <cstdio>
#include <system_error>

#include "app/cli/Interrupt.h"
#include "app/cli/Text.h"
#include "isp/IspHex.h"
#include "isp/IspImageFile.h"
#include "isp/IspPlan.h"
#include "platform/FileIo.h"
#include "platform/Resources.h"
#include "platform/TempFile.h"
#include "trust/Crypto.h"
#include "trust/ImageTrust.h"
#include "update/BuiltInFirmware.h"

namespace cli {
namespace {

constexpr const char* kRefused = "The image is refused; nothing was sent to any instrument.";

// How long a pipe given as the image may take to deliver it: a local program writes an
// image's megabyte in a moment, and a FIFO that nobody writes to must not hold the run.
constexpr std::chrono::seconds kImagePipeTime{5};

// Why the file was not read, in the words of the refusal.
std::string ReadFailure(const std::error_code& error) {
    if (error == std::errc::is_a_directory) {
        return "is a directory";
    }
    if (error == std::errc::invalid_seek) {
        return "is not a regular file";
    }
    if (error == std::errc::file_too_large) {
        return "is larger than the text of any image can be (" +
               std::to_string(kIspHexTextLimit >> 20) + " MiB)";
    }
    if (error == std::errc::timed_out) {
        return "the pipe did not deliver a whole image within " +
               std::to_string(kImagePipeTime.count()) + " s";
    }
    if (error == std::errc::operation_canceled) {
        return "reading it was cancelled";
    }
    return "cannot read the file: " + error.message();
}

// The whole text read into content; false with the reason when it cannot be. A pipe is
// read as well (the copy made of it is what the programmer loads), so this is not the
// programmer's own file reading, which needs a length first. The bounds keep a device,
// a huge file or a silent pipe from taking the memory or the time, and a request to
// stop is heard while it reads.
bool ReadImageFile(const std::string& path, std::string& content, std::string& reason) {
    platform::ReadBounds bounds;
    bounds.maxBytes = kIspHexTextLimit;
    bounds.pipeTime = kImagePipeTime;
    bounds.stop = InterruptGuard::Interrupted;
    std::error_code error;
    if (!platform::ReadBoundedFile(path, bounds, content, error)) {
        reason = ReadFailure(error);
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

// The copy lies in the run's private folder, which an abrupt end removes whole.
FirmwareChoice::~FirmwareChoice() {
    if (!m_copyPath.empty()) {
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
    m_chosen.image.signature = trust::ImageTrustWord(trust::ImageTrustState::BuiltIn);
    m_chosen.image.sha256 =
        trust::Sha256Hex(std::string_view(reinterpret_cast<const char*>(image.data), image.size));
    return true;
}

bool FirmwareChoice::UseImageFile(const std::string& path, const std::string& folder,
                                  const ImageRules& rules, std::string& error,
                                  std::string& notice) {
    // The path as every message shows it: a name with a line feed cannot start a line.
    const std::string shown = VisibleName(path);
    std::string content;
    std::string reason;
    IspFlatImage flat;
    if (!ReadImageFile(path, content, reason)) {
        error = shown + ": " + reason + "\n" + kRefused;
        return false;
    }
    if (IspHexFault fault = IspConvertHexText(content, flat); !fault.IsOk()) {
        error = IspHexFaultText(shown, fault) + "\n" + kRefused;
        return false;
    }
    if (!CheckImageFile(path, content, flat, rules, m_chosen.source.trust, m_chosen.notices,
                        error)) {
        error += "\n";
        error += kRefused;
        return false;
    }
    if (std::string problem = IspStartAddressProblem(flat.start); !problem.empty()) {
        char start[16];
        std::snprintf(start, sizeof start, "0x%08lX", static_cast<unsigned long>(flat.start));
        error = shown + ": its start address " + start + " " + problem + "\n" + kRefused;
        return false;
    }
    std::error_code copyError;
    m_copyPath = platform::WriteTempFile(content.data(), content.size(), folder, copyError);
    if (m_copyPath.empty()) {
        error = "cannot make a temporary copy of " + shown + " in " + VisibleName(folder) + ": " +
                copyError.message();
        return false;
    }
    m_chosen.source.hexFilePath = m_copyPath;
    // The digest of the checked bytes, which are what the copy holds and is programmed.
    m_chosen.image.builtIn = false;
    m_chosen.image.fileName = path;
    m_chosen.image.sha256 = trust::Sha256Hex(content);
    const trust::ImageTrust& trust = m_chosen.source.trust;
    m_chosen.image.signature = trust::ImageTrustWord(trust.state);
    m_chosen.image.keyId = trust.keyId;
    m_chosen.image.trustedComment = trust.trustedComment;
    m_chosen.image.signatureWarning = trust.warning;
    m_chosen.imageBytes = SentBytes(flat);
    if (auto marker = FindFirmwareMarker(FlatImage(flat))) {
        m_chosen.source.build = marker->build;
        m_chosen.source.checkBuild = true;
        m_chosen.version = marker->version;
        m_chosen.description =
            shown + ", firmware " + marker->version + " (" + BuildText(marker->build) + ")";
    } else {
        m_chosen.source.checkBuild = false;
        m_chosen.description = shown;
        notice = shown +
                 " carries no ZVER=...;ZBUILD=...; marker: its build is unknown, so the build "
                 "test is skipped and every unit found is programmed.";
    }
    return true;
}

}  // namespace cli
