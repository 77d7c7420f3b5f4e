#include "trust/Crypto.h"

#include <gcrypt.h>

#include <climits>
#include <mutex>

namespace trust {
namespace {

// The oldest libgcrypt with BLAKE2b and Ed25519 signatures over whole messages as the
// program uses them (Debian 12 has 1.10).
constexpr const char* kOldestLibgcrypt = "1.9.0";

// libgcrypt must be started once before any other call. Nothing secret passes through
// it here (only public keys and signatures), so its locked secure memory is not needed.
bool StartLibrary() {
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] {
        if (gcry_check_version(kOldestLibgcrypt) == nullptr) {
            return;
        }
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        started = true;
    });
    return started;
}

// Owns an S-expression that libgcrypt built.
class Sexp {
public:
    Sexp() = default;
    ~Sexp() { gcry_sexp_release(m_sexp); }
    Sexp(const Sexp&) = delete;
    Sexp& operator=(const Sexp&) = delete;

    gcry_sexp_t* Out() { return &m_sexp; }
    gcry_sexp_t Get() const { return m_sexp; }

private:
    gcry_sexp_t m_sexp = nullptr;
};

}  // namespace

Blake2b512Digest Blake2b512(std::span<const uint8_t> bytes) {
    Blake2b512Digest digest{};
    if (StartLibrary()) {
        gcry_md_hash_buffer(GCRY_MD_BLAKE2B_512, digest.data(), bytes.data(), bytes.size());
    }
    return digest;
}

bool Ed25519Verify(const Ed25519PublicKey& key, std::span<const uint8_t> message,
                   const Ed25519Signature& signature) {
    if (!StartLibrary() || message.size() > size_t{INT_MAX}) {
        return false;
    }
    // An Ed25519 signature is the point R and the scalar S, 32 bytes each; the message is
    // signed whole (EdDSA hashes it itself with SHA-512).
    Sexp publicKey;
    Sexp data;
    Sexp sig;
    const int keyLength = static_cast<int>(key.size());
    const int halfLength = static_cast<int>(signature.size() / 2);
    if (gcry_sexp_build(publicKey.Out(), nullptr,
                        "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))", keyLength,
                        key.data()) != 0 ||
        gcry_sexp_build(data.Out(), nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                        static_cast<int>(message.size()), message.data()) != 0 ||
        gcry_sexp_build(sig.Out(), nullptr, "(sig-val (eddsa (r %b) (s %b)))", halfLength,
                        signature.data(), halfLength, signature.data() + halfLength) != 0) {
        return false;
    }
    return gcry_pk_verify(sig.Get(), data.Get(), publicKey.Get()) == 0;
}

std::string Sha256Hex(std::string_view bytes) {
    if (!StartLibrary()) {
        return {};
    }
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

}  // namespace trust
