#pragma once
// minisign's files, read and checked: a public key file ("untrusted comment: ..." and
// the base64 of "Ed", the key id and the Ed25519 key) and a signature file (an
// untrusted comment, the base64 of the algorithm, the key id and the signature, the
// trusted comment, and the base64 of the global signature, which signs the signature
// and the trusted comment together). The algorithm "ED" signs the BLAKE2b-512 digest
// of the file (minisign's default), "Ed" the file itself (its legacy form).

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "trust/Crypto.h"

namespace trust {

using MinisignKeyId = std::array<uint8_t, 8>;

struct MinisignPublicKey {
    MinisignKeyId keyId{};
    Ed25519PublicKey key{};
};

// The key id as minisign prints it: the eight bytes as one little-endian number in
// upper-case hexadecimal, without leading zeros.
std::string KeyIdText(const MinisignKeyId& keyId);

// Reads a public key file's text (or the base64 line alone); false with the reason.
bool ParseMinisignPublicKey(std::string_view text, MinisignPublicKey& key, std::string& reason);

enum class SignatureVerdict {
    Valid,           // a trusted key signed these bytes and this trusted comment
    Malformed,       // not a minisign signature file
    UntrustedKey,    // well formed, by a key the list does not hold
    FileChanged,     // the trusted key's signature does not match these bytes
    CommentChanged,  // the bytes match, the trusted comment is not the one signed
};

struct SignatureCheck {
    SignatureVerdict verdict = SignatureVerdict::Malformed;
    std::string keyId;           // KeyIdText of the signing key, once the file reads
    std::string trustedComment;  // as signed; only trustworthy when Valid
    bool prehashed = false;      // "ED" rather than the legacy "Ed"
    std::string reason;          // for Malformed: what is wrong with the file
};

// Checks signatureText, a minisign signature file, for the bytes against the keys.
SignatureCheck CheckMinisignSignature(std::span<const uint8_t> bytes,
                                      std::string_view signatureText,
                                      std::span<const MinisignPublicKey> trusted);

}  // namespace trust
