#pragma once
// Whether an image file may be programmed, as its minisign signature says: checked
// before any port is touched, by the command line now and by any front end that lets
// the user choose a file. What the check found travels with the firmware, so that the
// reports and the history can say who signed it.

#include <cstdint>
#include <span>
#include <string>

#include "trust/Minisign.h"

namespace trust {

enum class ImageTrustState {
    BuiltIn,     // the image this program carries: the build chose it
    NotChecked,  // the build trusts no key, so no signature is checked
    Signed,      // a trusted key signed exactly these bytes
    LetThrough,  // unsigned or signed by an untrusted key, programmed on the user's word
};

struct ImageTrust {
    ImageTrustState state = ImageTrustState::BuiltIn;
    std::string keyId;           // the signing key's id where the signature could be read
    std::string trustedComment;  // Signed: the comment the key signed with the image
    std::string warning;         // LetThrough: why the image would have been refused
};

// The state in one word, as the reports and the history write it: built-in, not-checked,
// signed or unsigned-allowed.
const char* ImageTrustWord(ImageTrustState state);

// Where an image's signature is looked for without --signature: beside it.
std::string SignaturePathFor(const std::string& imagePath);

// Checks the image's bytes (read from imagePath) against the signature file at
// signaturePath (empty: SignaturePathFor(imagePath)) and the keys. With no keys the
// image is NotChecked. allowUnsigned lets an image with no usable signature or one by
// an untrusted key through (LetThrough), never one that a trusted key's signature shows
// was changed. False with the words that say why when the image is refused.
bool CheckImageTrust(const std::string& imagePath, std::span<const uint8_t> bytes,
                     const std::string& signaturePath, bool allowUnsigned,
                     std::span<const MinisignPublicKey> keys, ImageTrust& trust,
                     std::string& refusal);

}  // namespace trust
