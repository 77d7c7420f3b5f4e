#include "update/Sha256.h"

#include <gcrypt.h>

#include <array>
#include <mutex>

namespace {

// libgcrypt wants its version check once before any other call; after it the digest
// calls may come from any thread.
void InitialiseOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        gcry_check_version(nullptr);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    });
}

}  // namespace

std::string Sha256Hex(std::string_view bytes) {
    InitialiseOnce();
    constexpr std::size_t kDigestBytes = 32;
    std::array<unsigned char, kDigestBytes> digest{};
    gcry_md_hash_buffer(GCRY_MD_SHA256, digest.data(), bytes.data(), bytes.size());
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * kDigestBytes);
    for (unsigned char c : digest) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 0x0F];
    }
    return hex;
}
