#pragma once
// The minisign public keys that this build trusts. They are compiled in: the release's
// configure option ZANFER_TRUSTED_KEYS names the key files, and a generated source
// (cmake/TrustedKeys.cmake) defines TrustedKeyLines. Which keys a program trusts is
// therefore chosen when it is linked, never at run time.

#include <span>

#include "trust/Minisign.h"

namespace trust {

// The base64 lines of the trusted key files, as the generated source holds them.
std::span<const char* const> TrustedKeyLines();

// The trusted keys, read once; empty in a build that trusts no key.
std::span<const MinisignPublicKey> TrustedKeys();

}  // namespace trust
