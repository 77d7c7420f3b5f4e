#include "app/cli/ImageChecks.h"

#include <cstdint>
#include <cstdio>
#include <span>

#include "app/cli/Text.h"
#include "isp/IspCodeProtection.h"
#include "trust/TrustedKeys.h"

namespace cli {
namespace {

// A file built from two images pasted together would otherwise give a notice for every
// record of the second; these many say what happened.
constexpr size_t kOverlapsNamed = 20;

std::string Hex8(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

std::string OverlapText(const std::string& path, const IspHexOverlap& overlap) {
    return "Notice: " + path + ":" + std::to_string(overlap.line) + ": writes " +
           Hex8(overlap.first) + ".." + Hex8(overlap.last) + " over what line " +
           std::to_string(overlap.earlierLine) + " wrote; the later record is programmed.";
}

// An image that would lock the unit's boot loader out is refused, or let through with
// the same words when the user asked for it.
bool CheckCodeProtection(const std::string& path, const IspFlatImage& image, bool allow,
                         std::vector<std::string>& notices, std::string& error) {
    const IspCodeProtection protection = IspImageCodeProtection(image);
    if (protection == IspCodeProtection::None) {
        return true;
    }
    const std::string what = path + " switches on code read protection " +
                             IspCodeProtectionName(protection) + " with its word at " +
                             Hex8(kIspCodeProtectionAddress) + ": " +
                             IspCodeProtectionEffect(protection) + ".";
    if (!allow) {
        error = what + " (--allow-code-protection programs it anyway)";
        return false;
    }
    notices.push_back("Warning: " + what + " It goes on, as --allow-code-protection asks.");
    return true;
}

// The chip's eight exception vectors, and the word among them that the programmer fills
// with their checksum: the boot code starts the user program when the eight words sum
// to zero.
constexpr uint32_t kVectorBytes = 32;
constexpr uint32_t kVectorChecksumAt = 0x14;

uint8_t ImageByte(const IspFlatImage& image, uint32_t address) {
    return address < image.bytes.size() ? image.bytes[address] : kIspErasedByte;
}

// An image in flash whose vectors are all erased would get a checksum that makes them
// valid: the chip would then start into erased flash and hang, with no boot loader to
// reach it. A file that --read or --backup wrote is such a file, since the boot loader
// shows its own vectors where the unit's are.
bool CheckVectors(const std::string& path, const IspFlatImage& image, std::string& error) {
    if (image.base != 0) {
        return true;  // not in flash: no vectors of the chip's there
    }
    for (uint32_t at = 0; at < kVectorBytes; ++at) {
        const bool checksum = at >= kVectorChecksumAt && at < kVectorChecksumAt + 4;
        if (!checksum && ImageByte(image, at) != kIspErasedByte) {
            return true;
        }
    }
    error = path +
            " holds no interrupt vectors (addresses 0x00 to 0x1F are erased or not "
            "written): programmed, the unit would start into erased flash and hang. A "
            "file that --read or --backup wrote starts at 0x40, since the boot loader "
            "shows its own vectors below; put the vector table of that firmware in "
            "front of it first.";
    return false;
}

}  // namespace

std::vector<std::string> OverlapNotices(const std::string& path, const IspFlatImage& image) {
    std::vector<std::string> notices;
    for (size_t i = 0; i < image.overlaps.size() && i < kOverlapsNamed; ++i) {
        notices.push_back(OverlapText(path, image.overlaps[i]));
    }
    if (image.overlaps.size() > kOverlapsNamed) {
        notices.push_back("Notice: " + path + ": " +
                          std::to_string(image.overlaps.size() - kOverlapsNamed) +
                          " more records write over earlier ones; the later records are "
                          "programmed.");
    }
    return notices;
}

// The trusted comment is the signer's text: shown as one line, whatever it holds.
std::string SignatureText(const trust::ImageTrust& trust) {
    return "Signed by trusted key " + trust.keyId +
           "; trusted comment: " + VisibleName(trust.trustedComment);
}

bool CheckImageFile(const std::string& path, std::string_view content, const IspFlatImage& image,
                    const ImageRules& rules, trust::ImageTrust& trust,
                    std::vector<std::string>& notices, std::string& error) {
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(content.data()),
                                         content.size());
    // The trust check's words are one line each, naming the file as given: shown with
    // every control byte visible, a crafted file name cannot start a line of its own.
    if (!trust::CheckImageTrust(path, bytes, rules.signaturePath, rules.allowUnsigned,
                                trust::TrustedKeys(), trust, error)) {
        error = VisibleName(error);
        return false;
    }
    trust.warning = VisibleName(trust.warning);
    const std::string shown = VisibleName(path);
    if (!CheckCodeProtection(shown, image, rules.allowCodeProtection, notices, error) ||
        !CheckVectors(shown, image, error)) {
        return false;
    }
    if (trust.state == trust::ImageTrustState::NotChecked) {
        notices.push_back(
            "Notice: this program trusts no signing key, so images are not signature-checked.");
    } else if (trust.state == trust::ImageTrustState::LetThrough) {
        notices.push_back("Warning: " + trust.warning + ". It goes on, as --unsigned asks.");
    }
    for (std::string& notice : OverlapNotices(shown, image)) {
        notices.push_back(std::move(notice));
    }
    return true;
}

}  // namespace cli
