/*
 * Reads minisign public keys and signature files and checks a file's bytes against them.
 * ReadSignatureFile splits the text into lines, decodes the base64 and fills a SignatureFile.
 * CheckMinisignSignature then finds the key by its id and verifies two signatures in turn: the one
 * over the file, then the global one over that signature and the trusted comment. The readers
 * report a failure as a reason text, and ReadSignatureFile returns an empty one for success. Lines
 * and the parsed trusted comment are views into the caller's text, which must outlive them.
 */
#include "trust/Minisign.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace trust {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// The algorithm names that open a key and a signature.
constexpr std::string_view kAlgorithmEd25519 = "Ed";
constexpr std::string_view kAlgorithmPrehashed = "ED";

constexpr size_t kAlgorithmBytes = 2;
constexpr size_t kKeyIdBytes = 8;
// 2 + 8 + 32 = 42 bytes, which is 56 characters of base64; a signature has 2 + 8 + 64 = 74 bytes,
// or 100 characters.
constexpr size_t kPublicKeyBytes = kAlgorithmBytes + kKeyIdBytes + 32;
constexpr size_t kSignatureBytes = kAlgorithmBytes + kKeyIdBytes + 64;
constexpr size_t kGlobalSignatureBytes = 64;

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

// Standard base64 with its '=' padding, nothing else on the line; false for anything else.
bool DecodeBase64(std::string_view text, std::vector<uint8_t>& out) {
    // Clearing first lets ReadSignatureFile use one vector for both of its base64 lines.
    out.clear();
    size_t padding = 0;
    // At most two '=' are taken as padding; a third stays in the text and fails in Base64Value, so
    // "====" is refused.
    while (padding < 2 && text.size() > padding && text[text.size() - 1 - padding] == '=') {
        ++padding;
    }
    if (text.empty() || text.size() % 4 != 0) {
        return false;
    }
    uint32_t bits = 0;
    int held = 0;
    for (char c : text.substr(0, text.size() - padding)) {
        int value = Base64Value(c);
        if (value < 0) {
            return false;
        }
        bits = bits << 6 | static_cast<uint32_t>(value);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out.push_back(static_cast<uint8_t>(bits >> held));
        }
    }
    return true;
}

// The text's lines without their line ends; a last line end makes no empty line.
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t end = text.find('\n');
        // Without a line feed end is npos and substr takes all the rest, so an unterminated last
        // line counts too.
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
    return lines;
}

std::span<const uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// A signature file read: what its lines hold, before any key is looked at.
struct SignatureFile {
    bool prehashed = false;
    MinisignKeyId keyId{};
    Ed25519Signature signature{};
    std::string_view trustedComment;
    Ed25519Signature globalSignature{};
};

std::string ReadSignatureFile(std::string_view text, SignatureFile& file) {
    std::vector<std::string_view> lines = Lines(text);
    // An editor's blank line after the last one changes nothing that was signed.
    while (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    if (lines.size() != 4) {
        return "a minisign signature has 4 lines, this file " + std::to_string(lines.size());
    }
    if (!lines[0].starts_with(kUntrustedPrefix)) {
        return "line 1 does not start with \"untrusted comment: \"";
    }
    std::vector<uint8_t> bytes;
    // The exact size keeps the fixed-length reads of the algorithm, key id and signature below
    // inside the vector.
    if (!DecodeBase64(lines[1], bytes) || bytes.size() != kSignatureBytes) {
        return "line 2 is not the base64 of a signature";
    }
    std::string_view algorithm(reinterpret_cast<const char*>(bytes.data()), kAlgorithmBytes);
    if (algorithm != kAlgorithmEd25519 && algorithm != kAlgorithmPrehashed) {
        return "unknown signature algorithm";
    }
    file.prehashed = algorithm == kAlgorithmPrehashed;
    std::copy_n(bytes.begin() + kAlgorithmBytes, kKeyIdBytes, file.keyId.begin());
    std::copy_n(bytes.begin() + kAlgorithmBytes + kKeyIdBytes, file.signature.size(),
                file.signature.begin());
    if (!lines[2].starts_with(kTrustedPrefix)) {
        return "line 3 does not start with \"trusted comment: \"";
    }
    // Without its prefix and line end, these are exactly the comment bytes that the global
    // signature is checked over.
    file.trustedComment = lines[2].substr(kTrustedPrefix.size());
    if (!DecodeBase64(lines[3], bytes) || bytes.size() != kGlobalSignatureBytes) {
        return "line 4 is not the base64 of a signature";
    }
    std::copy(bytes.begin(), bytes.end(), file.globalSignature.begin());
    return {};
}

// The id only selects a key and proves nothing by itself; the signature check does that. The first
// match wins, and the pointer leads into the caller's keys.
const MinisignPublicKey* FindKey(std::span<const MinisignPublicKey> keys, const MinisignKeyId& id) {
    auto found = std::find_if(keys.begin(), keys.end(),
                              [&id](const MinisignPublicKey& key) { return key.keyId == id; });
    return found == keys.end() ? nullptr : &*found;
}

}  // namespace

std::string KeyIdText(const MinisignKeyId& keyId) {
    uint64_t number = 0;
    // The id is little-endian: its last byte is shifted in first and ends up highest. Bytes 34 12
    // followed by six zeros give "1234", as %llX prints no leading zeros.
    for (size_t i = keyId.size(); i-- > 0;) {
        number = number << 8 | keyId[i];
    }
    char text[24];
    std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(number));
    return text;
}

bool ParseMinisignPublicKey(std::string_view text, MinisignPublicKey& key, std::string& reason) {
    std::vector<std::string_view> lines = Lines(text);
    // Takes a whole key file or the bare base64 line: the first line that is neither blank nor the
    // untrusted comment must be the key, and later lines are ignored. On failure key is left as it
    // was.
    auto keyLine = std::find_if(lines.begin(), lines.end(), [](std::string_view line) {
        return !line.empty() && !line.starts_with(kUntrustedPrefix);
    });
    std::vector<uint8_t> bytes;
    if (keyLine == lines.end() || !DecodeBase64(*keyLine, bytes) ||
        bytes.size() != kPublicKeyBytes) {
        reason = "not a minisign public key";
        return false;
    }
    if (std::string_view(reinterpret_cast<const char*>(bytes.data()), kAlgorithmBytes) !=
        kAlgorithmEd25519) {
        reason = "not an Ed25519 minisign public key";
        return false;
    }
    std::copy_n(bytes.begin() + kAlgorithmBytes, kKeyIdBytes, key.keyId.begin());
    std::copy_n(bytes.begin() + kAlgorithmBytes + kKeyIdBytes, key.key.size(), key.key.begin());
    return true;
}

SignatureCheck CheckMinisignSignature(std::span<const uint8_t> bytes,
                                      std::string_view signatureText,
                                      std::span<const MinisignPublicKey> trusted) {
    SignatureCheck check;
    SignatureFile file;
    check.reason = ReadSignatureFile(signatureText, file);
    if (!check.reason.empty()) {
        return check;
    }
    // Filled in before any key is tried, so that every later verdict can name the signing key. The
    // comment is unproved until the verdict is Valid.
    check.keyId = KeyIdText(file.keyId);
    check.trustedComment = std::string(file.trustedComment);
    check.prehashed = file.prehashed;
    const MinisignPublicKey* key = FindKey(trusted, file.keyId);
    if (key == nullptr) {
        check.verdict = SignatureVerdict::UntrustedKey;
        return check;
    }
    // Declared outside the if because signedBytes may point into it until the verification is
    // done.
    Blake2b512Digest digest{};
    if (file.prehashed) {
        digest = Blake2b512(bytes);
    }
    std::span<const uint8_t> signedBytes =
        file.prehashed ? std::span<const uint8_t>(digest) : bytes;
    if (!Ed25519Verify(key->key, signedBytes, file.signature)) {
        check.verdict = SignatureVerdict::FileChanged;
        return check;
    }
    // The global signature covers the file's signature and the trusted comment's bytes.
    std::vector<uint8_t> global(file.signature.begin(), file.signature.end());
    std::span<const uint8_t> comment = Bytes(file.trustedComment);
    global.insert(global.end(), comment.begin(), comment.end());
    // Checked last, so CommentChanged also says that the file itself matched its signature. A
    // 10-byte comment makes 64 + 10 = 74 bytes to verify.
    check.verdict = Ed25519Verify(key->key, global, file.globalSignature)
                        ? SignatureVerdict::Valid
                        : SignatureVerdict::CommentChanged;
    return check;
}

}  // namespace trust
