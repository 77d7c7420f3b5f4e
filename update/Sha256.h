#pragma once
// SHA-256 digests, from libgcrypt on every system: the one place that reaches it for a
// digest, so that the Linux and Windows builds share it.

#include <string>
#include <string_view>

// The digest of the bytes in lower-case hexadecimal (64 digits).
std::string Sha256Hex(std::string_view bytes);
