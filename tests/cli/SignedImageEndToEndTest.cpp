// Signed images, end to end: a zanfer-update built to trust a key that Debian's minisign
// made, against a simulated unit (zanfer-sim). Images signed with that key, in both of
// minisign's forms, are programmed and named by key and trusted comment; an unsigned
// image, one changed after signing and one signed by another key are refused with exit
// 2 before any byte reaches the unit, unless --unsigned lets the first kinds through.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/CliRunner.h"
#include "tests/cli/HexText.h"
#include "tests/support/SimFixture.h"

using clitest::CliResult;
using clitest::RunCli;
using testsupport::SimulatorProcess;

namespace {

const std::string kKeyDir = ZANFER_TEST_KEY_DIR;

bool Has(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The key id as minisign writes it in the public key's comment line.
std::string KeyIdOf(const std::string& publicKeyPath) {
    std::string text = ReadText(publicKeyPath);
    const std::string prefix = "untrusted comment: minisign public key ";
    size_t at = text.find(prefix);
    if (at == std::string::npos) {
        return {};
    }
    at += prefix.size();
    return text.substr(at, text.find('\n', at) - at);
}

struct SignedImages : ::testing::Test {
    static void SetUpTestSuite() { setenv("ZANFER_SIM", ZANFER_SIM_PATH, 0); }

    void SetUp() override {
        char name[] = "/tmp/zanfer-signed-test-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        m_folder = name;
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }

    std::unique_ptr<SimulatorProcess> Sim() {
        auto sim = std::make_unique<SimulatorProcess>();
        EXPECT_TRUE(sim->Start());
        return sim;
    }
    std::string WriteFile(const std::string& name, const std::string& content) {
        std::string path = m_folder + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    std::string Image(const std::string& name) {
        return WriteFile(name, clitest::SmallImage("ZVER=9.1.2;ZBUILD=700;"));
    }
    // Signs with minisign itself: the prehashed form unless legacy, into sig (empty:
    // beside the file).
    static bool Sign(const std::string& file, const std::string& key, bool legacy,
                     const std::string& comment, const std::string& sig = {}) {
        std::string command = std::string(ZANFER_MINISIGN) + " -S -s '" + key + "' -m '" + file +
                              "'" + (legacy ? " -l" : "") + " -t '" + comment + "'" +
                              (sig.empty() ? "" : " -x '" + sig + "'") + " </dev/null >/dev/null";
        return std::system(command.c_str()) == 0;
    }
    std::string TestKey() const { return kKeyDir + "/test.key"; }
    std::string TestKeyId() const { return KeyIdOf(kKeyDir + "/test.pub"); }

    std::string m_folder;
};

// Nothing of the runs reached the unit: no byte in, no command.
void ExpectUntouched(SimulatorProcess& sim) {
    ASSERT_TRUE(sim.Stop());
    const testsupport::SimRecord record = sim.Record();
    const sim::Event* summary = record.Summary();
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(summary->Number("bytes_in"), 0);
    EXPECT_TRUE(record.Commands().empty());
}

}  // namespace

TEST_F(SignedImages, BothFormsOfATrustedSignatureAreProgrammedAndNamed) {
    ASSERT_FALSE(TestKeyId().empty());
    const struct {
        bool legacy;
        std::string comment;
    } cases[] = {
        {false, "release 9.1.2 for the 6800"},
        {true, "Freigabe für Kunden: größer, schöner"},  // non-ASCII, as UTF-8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.legacy ? "legacy" : "prehashed");
        auto sim = Sim();
        std::string image = Image(c.legacy ? "legacy.hex" : "prehashed.hex");
        ASSERT_TRUE(Sign(image, TestKey(), c.legacy, c.comment));
        const std::string history = m_folder + "/history.jsonl";
        CliResult r = RunCli(
            {"--port", sim->LinkPath(), "--image", image, "--json", "--history-file", history});
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_TRUE(Has(r.out, R"("result":"programmed")")) << r.out;
        EXPECT_TRUE(Has(r.out, R"("signature":{"state":"signed","key_id":")" + TestKeyId() +
                                   R"(","trusted_comment":")" + c.comment + "\""))
            << r.out;
        // The unit's record names who signed what it got.
        const std::string record = ReadText(history);
        EXPECT_TRUE(Has(record, R"("signature":"signed","key_id":")" + TestKeyId() +
                                    R"(","trusted_comment":")" + c.comment + "\""))
            << record;
        // The text says the same, also for --info.
        CliResult info = RunCli({"--port", sim->LinkPath(), "--info", "--image", image});
        EXPECT_EQ(info.exitStatus, 0) << info.err;
        EXPECT_TRUE(Has(info.out,
                        "Signed by trusted key " + TestKeyId() + "; trusted comment: " + c.comment))
            << info.out;
    }
}

TEST_F(SignedImages, WhatNoTrustedKeySignedIsRefusedBeforeAnyByteIsSent) {
    auto sim = Sim();
    std::string otherKey = m_folder + "/other.key";
    ASSERT_EQ(std::system((std::string(ZANFER_MINISIGN) + " -G -W -p " + m_folder +
                           "/other.pub -s " + otherKey + " </dev/null >/dev/null")
                              .c_str()),
              0);

    std::string unsigned_ = Image("unsigned.hex");
    std::string changed = Image("changed.hex");
    ASSERT_TRUE(Sign(changed, TestKey(), false, "signed, then changed"));
    // One byte of the file changed, the records still sound: a digit in lower case.
    std::string text = ReadText(changed);
    size_t digit = text.find("EA");
    ASSERT_NE(digit, std::string::npos);
    text[digit] = 'e';
    WriteFile("changed.hex", text);
    std::string legacyChanged = Image("legacy-changed.hex");
    ASSERT_TRUE(Sign(legacyChanged, TestKey(), true, "signed, then changed"));
    WriteFile("legacy-changed.hex", ReadText(legacyChanged) + "\r\n");
    std::string other = Image("other.hex");
    ASSERT_TRUE(Sign(other, otherKey, false, "another maker"));
    std::string comment = Image("comment.hex");
    ASSERT_TRUE(Sign(comment, TestKey(), false, "for service only"));
    std::string sig = ReadText(comment + ".minisig");
    sig.replace(sig.find("for service only"), 16, "for every user!!");
    WriteFile("comment.hex.minisig", sig);
    std::string garbled = Image("garbled.hex");
    WriteFile("garbled.hex.minisig", "untrusted comment: x\nnot base64\n");

    const struct {
        std::string image;
        std::string says;
        bool unsignedLetsThrough;
    } cases[] = {
        {unsigned_, unsigned_ + ": no signature: " + unsigned_ + ".minisig does not exist", true},
        {changed, changed + " does not match its signature by trusted key " + TestKeyId(), false},
        {legacyChanged, "does not match its signature", false},
        {other,
         other + " is signed by key " + KeyIdOf(m_folder + "/other.pub") +
             ", which this program does not trust (it trusts " + TestKeyId() + ")",
         true},
        {comment, "the trusted comment was changed after the image was signed", false},
        {garbled, "not a minisign signature: a minisign signature has 4 lines", true},
    };
    for (const auto& c : cases) {
        CliResult r = RunCli({"--port", sim->LinkPath(), "--image", c.image});
        EXPECT_EQ(r.exitStatus, 2) << c.image << ": " << r.err;
        EXPECT_TRUE(Has(r.err, c.says)) << r.err;
        EXPECT_TRUE(Has(r.err, "nothing was sent to any instrument")) << r.err;
        CliResult info = RunCli({"--port", sim->LinkPath(), "--info", "--image", c.image});
        EXPECT_EQ(info.exitStatus, 2) << c.image << ": " << info.err;
        if (!c.unsignedLetsThrough) {
            // A trusted key's signature that fails says the file is not what was signed:
            // --unsigned does not overrule that.
            CliResult still =
                RunCli({"--port", sim->LinkPath(), "--info", "--image", c.image, "--unsigned"});
            EXPECT_EQ(still.exitStatus, 2) << c.image << ": " << still.err;
        }
    }
    ExpectUntouched(*sim);
}

TEST_F(SignedImages, UnsignedProgramsAnUnsignedImageWithAWarning) {
    auto sim = Sim();
    std::string image = Image("unsigned.hex");
    const std::string history = m_folder + "/history.jsonl";
    CliResult r = RunCli({"--port", sim->LinkPath(), "--image", image, "--unsigned", "--json",
                          "--history-file", history});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    // The record says that the image went in without a good signature, and why.
    const std::string record = ReadText(history);
    EXPECT_TRUE(Has(record, R"("signature":"unsigned-allowed","key_id":null,)")) << record;
    EXPECT_TRUE(Has(record, R"("signature_warning":")")) << record;
    EXPECT_TRUE(Has(r.out, R"("result":"programmed")")) << r.out;
    EXPECT_TRUE(Has(r.err, "Warning: " + image + ": no signature")) << r.err;
    EXPECT_TRUE(Has(r.err, "It goes on, as --unsigned asks.")) << r.err;
    EXPECT_TRUE(Has(r.out, R"("signature":{"state":"unsigned-allowed","key_id":null,)")) << r.out;
}

TEST_F(SignedImages, SignatureNamesASignatureFileElsewhere) {
    auto sim = Sim();
    std::string image = Image("image.hex");
    std::string sig = m_folder + "/elsewhere.sig";
    ASSERT_TRUE(Sign(image, TestKey(), false, "kept apart", sig));
    CliResult beside = RunCli({"--port", sim->LinkPath(), "--info", "--image", image});
    EXPECT_EQ(beside.exitStatus, 2) << beside.err;
    CliResult named =
        RunCli({"--port", sim->LinkPath(), "--info", "--image", image, "--signature", sig});
    EXPECT_EQ(named.exitStatus, 0) << named.err;
    EXPECT_TRUE(Has(named.out, "trusted comment: kept apart")) << named.out;
}
