#pragma once
// The cryptography the program needs, from libgcrypt: BLAKE2b-512 and the Ed25519 check
// of a signature for minisign's signatures, and SHA-256 for the history's digest of an
// image. This file is the program's only door to the library, so the Linux build and
// the static Windows build reach the same code in the same way.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace trust {

using Ed25519PublicKey = std::array<uint8_t, 32>;
using Ed25519Signature = std::array<uint8_t, 64>;
using Blake2b512Digest = std::array<uint8_t, 64>;

// The digest of the bytes, as minisign's prehashed signatures sign it.
Blake2b512Digest Blake2b512(std::span<const uint8_t> bytes);

// True only when signature is key's Ed25519 signature of message; a key that is not a
// point of the curve, or a library that cannot be started, gives false.
bool Ed25519Verify(const Ed25519PublicKey& key, std::span<const uint8_t> message,
                   const Ed25519Signature& signature);

// The SHA-256 digest of the bytes in lower-case hexadecimal (64 digits); empty when the
// library cannot be started.
std::string Sha256Hex(std::string_view bytes);

}  // namespace trust
