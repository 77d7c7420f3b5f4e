// minisign's signatures as Debian's minisign writes them (tests/trust/make-signed-files.sh),
// checked by the program's reader over libgcrypt: both forms, a changed byte, another
// key, a changed trusted comment, a file that is no signature; and the decision on an
// image that follows from each. The same suite runs on Linux and, built for Windows
// with the static libgcrypt, under Wine.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "trust/ImageTrust.h"
#include "trust/Minisign.h"

using trust::SignatureVerdict;

namespace {

// The build passes this folder in as a string macro. File names are appended after a slash, and
// one row below hands over the folder itself as a signature that cannot be read.
const std::string kDir = ZANFER_SIGNED_FILES;
// Must equal, byte for byte, the trusted comment inside the signature files. The letters outside
// ASCII show that UTF-8 comes through the reader unharmed.
const std::string kComment = "Freigabe für Kunden: größer, schöner ✓";

// Binary mode matters on Windows, where text mode would turn CR LF into LF and so alter the signed
// bytes. A file that does not open gives an empty text and no failure here.
std::string ReadText(const std::string& name) {
    std::ifstream in(kDir + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The braces pick the vector's range constructor, since string iterators are no byte values. Each
// char is converted to unsigned, so a char of -61 becomes 195.
std::vector<uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// A key that does not parse marks the test as failed but still returns, so the checks that follow
// run with whatever the parser left in it.
trust::MinisignPublicKey Key(const std::string& name) {
    trust::MinisignPublicKey key;
    std::string reason;
    EXPECT_TRUE(trust::ParseMinisignPublicKey(ReadText(name), key, reason)) << name << reason;
    return key;
}

// The key id that minisign wrote into the key file's comment line.
std::string KeyIdInComment(const std::string& name) {
    std::string text = ReadText(name);
    const std::string prefix = "minisign public key ";
    // The id is what stands between the prefix and the end of that line, so a comment ending in
    // "minisign public key 12AB" gives "12AB".
    size_t at = text.find(prefix) + prefix.size();
    return text.substr(at, text.find('\n', at) - at);
}

// Changes the first occurrence only, in a copy. The expectation guards the cases themselves: if
// the text to replace were missing, a "changed" input would equal the original and the case would
// prove nothing.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Expects text with bare LF ends; a CR already there would be doubled.
std::string WithCrLf(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return out;
}

}  // namespace

// The text is built from the decoded key and compared with what minisign wrote, so byte order,
// letter case and padding must all agree.
TEST(Minisign, KeyIdReadsAsMinisignWritesIt) {
    EXPECT_EQ(trust::KeyIdText(Key("trusted.pub").keyId), KeyIdInComment("trusted.pub"));
    EXPECT_EQ(trust::KeyIdText(Key("other.pub").keyId), KeyIdInComment("other.pub"));
}

TEST(Minisign, EachSignatureIsJudgedAsItIs) {
    const std::string image = ReadText("image.hex");
    // One digit differs and the length stays the same, so only the content can give the change
    // away.
    const std::string changed = Replace(image, "01020304", "01020305");
    const std::string prehashed = ReadText("prehashed.minisig");
    const std::string legacy = ReadText("legacy.minisig");
    const struct {
        const char* what;
        std::string bytes;
        std::string signature;
        SignatureVerdict verdict;
        // Not compared for the Malformed rows, where false merely fills the field.
        bool prehashed;
    } cases[] = {
        {"prehashed", image, prehashed, SignatureVerdict::Valid, true},
        {"legacy", image, legacy, SignatureVerdict::Valid, false},
        {"prehashed, changed byte", changed, prehashed, SignatureVerdict::FileChanged, true},
        {"legacy, changed byte", changed, legacy, SignatureVerdict::FileChanged, false},
        {"legacy, one byte more", image + "\n", legacy, SignatureVerdict::FileChanged, false},
        {"other key", image, ReadText("other.minisig"), SignatureVerdict::UntrustedKey, true},
        {"comment changed", image, Replace(prehashed, "größer", "kleiner"),
         SignatureVerdict::CommentChanged, true},
        {"line ends CR LF", image, WithCrLf(prehashed), SignatureVerdict::Valid, true},
        {"blank lines after it", image, legacy + "\n\n", SignatureVerdict::Valid, false},
        {"a fifth line", image, prehashed + "more\n", SignatureVerdict::Malformed, false},
        {"no signature", image, "untrusted comment: x\nnot base64\n", SignatureVerdict::Malformed,
         false},
        {"empty", image, "", SignatureVerdict::Malformed, false},
        {"public key", image, ReadText("trusted.pub"), SignatureVerdict::Malformed, false},
    };
    // Only one of the two keys is trusted. The signature in other.minisig is therefore expected to
    // be reported as coming from an unknown key, not as a changed file.
    const std::vector<trust::MinisignPublicKey> keys = {Key("trusted.pub")};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> bytes = Bytes(c.bytes);
        trust::SignatureCheck check = trust::CheckMinisignSignature(bytes, c.signature, keys);
        EXPECT_EQ(check.verdict, c.verdict) << check.reason;
        // Without a readable signature there is no form, key id or comment to compare, so only a
        // reason is required.
        if (c.verdict == SignatureVerdict::Malformed) {
            EXPECT_FALSE(check.reason.empty());
            continue;
        }
        EXPECT_EQ(check.prehashed, c.prehashed);
        // The id is expected even when the signature is not accepted, and it must be that of the
        // key that signed: other.pub for the untrusted row, trusted.pub for the changed file and
        // the changed comment.
        const char* key = c.verdict == SignatureVerdict::UntrustedKey ? "other.pub" : "trusted.pub";
        EXPECT_EQ(check.keyId, KeyIdInComment(key));
        if (c.verdict == SignatureVerdict::Valid) {
            EXPECT_EQ(check.trustedComment, kComment);
        }
    }
}

// The decision on an image file, with and without --unsigned and with no key at all.
TEST(ImageTrust, RefusesLetsThroughOrPassesAsTheSignatureSays) {
    // The path serves the messages and the search for a signature beside the image, while the
    // content is passed separately. The folder must hold no image.hex.minisig, or the rows with an
    // empty signature path would not find it missing.
    const std::string image = kDir + "/image.hex";
    const std::vector<uint8_t> bytes = Bytes(ReadText("image.hex"));
    // Read as hex bytes, 04 + F2 and 05 + F1 both make F6, so a sum over the record does not
    // change and only the signature can reveal the edit.
    const std::vector<uint8_t> changed = Bytes(Replace(ReadText("image.hex"), "04F2", "05F1"));
    const std::vector<trust::MinisignPublicKey> keys = {Key("trusted.pub")};
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        std::string signature;
        bool allowUnsigned;
        std::vector<trust::MinisignPublicKey> keys;
        bool goesOn;
        // Compared only when the program goes on; in the rows that refuse, BuiltIn is not checked.
        trust::ImageTrustState state;
        std::string says;  // a piece of the refusal or the warning
    } cases[] = {
        {"signed", bytes, kDir + "/prehashed.minisig", false, keys, true,
         trust::ImageTrustState::Signed, ""},
        {"none beside it", bytes, "", false, keys, false, trust::ImageTrustState::BuiltIn,
         image + ": no signature: " + image + ".minisig does not exist"},
        {"none, --unsigned", bytes, "", true, keys, true, trust::ImageTrustState::LetThrough,
         "no signature"},
        {"other key", bytes, kDir + "/other.minisig", false, keys, false,
         trust::ImageTrustState::BuiltIn, "which this program does not trust"},
        {"other key, --unsigned", bytes, kDir + "/other.minisig", true, keys, true,
         trust::ImageTrustState::LetThrough, "which this program does not trust"},
        {"changed, --unsigned", changed, kDir + "/prehashed.minisig", true, keys, false,
         trust::ImageTrustState::BuiltIn, "the file was changed after it was signed"},
        {"a folder as signature", bytes, kDir, false, keys, false, trust::ImageTrustState::BuiltIn,
         "cannot read the signature"},
        {"no key trusted", changed, "", false, {}, true, trust::ImageTrustState::NotChecked, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        trust::ImageTrust found;
        std::string refusal;
        bool goesOn = trust::CheckImageTrust(image, c.bytes, c.signature, c.allowUnsigned, c.keys,
                                             found, refusal);
        EXPECT_EQ(goesOn, c.goesOn) << refusal;
        // Branches on the actual decision, not the expected one, so after a wrong decision the
        // text that was really produced is the one searched and printed.
        if (!goesOn) {
            EXPECT_NE(refusal.find(c.says), std::string::npos) << refusal;
            continue;
        }
        EXPECT_EQ(found.state, c.state);
        // An empty piece is found in any text, so the Signed and NotChecked rows demand nothing of
        // the warning.
        EXPECT_NE(found.warning.find(c.says), std::string::npos) << found.warning;
        if (c.state == trust::ImageTrustState::Signed) {
            EXPECT_EQ(found.trustedComment, kComment);
            EXPECT_EQ(found.keyId, KeyIdInComment("trusted.pub"));
        }
    }
}
