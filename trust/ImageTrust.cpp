/*
 * Decides whether an image file may be programmed: it finds the signature file, has it judged and
 * turns the verdict into an ImageTrust or a refusal text. CheckImageTrust picks the path,
 * ReadSignature loads the text within a size limit, and CheckMinisignSignature does the checking.
 * An image with no usable signature or an unknown key goes through Untrusted, the one place where
 * allowUnsigned counts. A changed image or comment is refused without going there.
 */
#include "trust/ImageTrust.h"

#include <system_error>

#include "platform/FileIo.h"

namespace trust {
namespace {

// A minisign signature is four short lines; anything much larger is another file.
constexpr std::uint64_t kLargestSignatureFile = 16 * 1024;

// Only Untrusted appends this; the refusals of a changed file leave it out, because the option
// does not help there.
constexpr const char* kLetThroughHint = " (--unsigned programs it anyway)";

// Why there is no usable signature; empty when the text was read.
std::string ReadSignature(const std::string& path, std::string& text) {
    std::uint64_t size = 0;
    std::error_code error;
    if (!platform::RegularFileSize(path, size, error)) {
        if (error == std::errc::no_such_file_or_directory) {
            return "no signature: " + path + " does not exist";
        }
        return "cannot read the signature " + path + ": " + error.message();
    }
    // The size is checked before the read, so that a large file named by mistake is not loaded;
    // exactly 16384 bytes still passes.
    if (size > kLargestSignatureFile) {
        return path + " is too large to be a minisign signature";
    }
    if (!platform::ReadWholeFile(path, text, error)) {
        return "cannot read the signature " + path + ": " + error.message();
    }
    return {};
}

std::string TrustedKeyList(std::span<const MinisignPublicKey> keys) {
    std::string list;
    for (const MinisignPublicKey& key : keys) {
        list += (list.empty() ? "" : ", ") + KeyIdText(key.keyId);
    }
    return list;
}

// The refusal of an image without a trusted signature, or its passage under --unsigned.
bool Untrusted(std::string reason, bool allowUnsigned, ImageTrust& trust, std::string& refusal) {
    // CheckImageTrust returns this result as its own: false writes only refusal, true writes only
    // trust, whose keyId stays as the caller set it.
    if (!allowUnsigned) {
        refusal = reason + "; this program installs only images signed by a key it trusts" +
                  kLetThroughHint;
        return false;
    }
    trust.state = ImageTrustState::LetThrough;
    trust.warning = std::move(reason);
    return true;
}

}  // namespace

const char* ImageTrustWord(ImageTrustState state) {
    switch (state) {
        case ImageTrustState::BuiltIn:
            return "built-in";
        case ImageTrustState::NotChecked:
            return "not-checked";
        case ImageTrustState::Signed:
            return "signed";
        case ImageTrustState::LetThrough:
            return "unsigned-allowed";
    }
    return "unknown";
}

std::string SignaturePathFor(const std::string& imagePath) {
    return imagePath + ".minisig";
}

bool CheckImageTrust(const std::string& imagePath, std::span<const uint8_t> bytes,
                     const std::string& signaturePath, bool allowUnsigned,
                     std::span<const MinisignPublicKey> keys, ImageTrust& trust,
                     std::string& refusal) {
    // Clears what an earlier call left. The fresh state is BuiltIn and a refusal does not change
    // it, so the state means something only when true is returned.
    trust = ImageTrust{};
    if (keys.empty()) {
        trust.state = ImageTrustState::NotChecked;
        return true;
    }
    const std::string path = signaturePath.empty() ? SignaturePathFor(imagePath) : signaturePath;
    std::string text;
    if (std::string missing = ReadSignature(path, text); !missing.empty()) {
        return Untrusted(imagePath + ": " + missing, allowUnsigned, trust, refusal);
    }
    SignatureCheck check = CheckMinisignSignature(bytes, text, keys);
    // Set before the verdict is looked at, so that an image let through despite an untrusted key
    // still tells who signed it.
    trust.keyId = check.keyId;
    switch (check.verdict) {
        case SignatureVerdict::Valid:
            trust.state = ImageTrustState::Signed;
            // Copied only here: under the other verdicts the comment has not been shown to come
            // from a trusted key.
            trust.trustedComment = check.trustedComment;
            return true;
        case SignatureVerdict::Malformed:
            return Untrusted(path + ": not a minisign signature: " + check.reason, allowUnsigned,
                             trust, refusal);
        case SignatureVerdict::UntrustedKey:
            return Untrusted(imagePath + " is signed by key " + check.keyId +
                                 ", which this program does not trust (it trusts " +
                                 TrustedKeyList(keys) + ")",
                             allowUnsigned, trust, refusal);
        case SignatureVerdict::FileChanged:
            refusal = imagePath + " does not match its signature by trusted key " + check.keyId +
                      ": the file was changed after it was signed, or the signature is another "
                      "file's";
            return false;
        case SignatureVerdict::CommentChanged:
            refusal = path + ": the trusted comment was changed after the image was signed";
            return false;
    }
    // A verdict without a case above counts as a refusal.
    return false;
}

}  // namespace trust
