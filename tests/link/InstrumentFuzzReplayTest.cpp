// The instrument_reply fuzz target replayed as ordinary tests: every input of its
// committed corpus, seeds and the findings kept beside them, runs through the same
// harness as under the fuzzer; and the seeds written as an instrument's answers are
// identified and judged as they were written to be, so the corpus keeps leading the
// fuzzer through the identification.

#include <gtest/gtest.h>

#include "fuzz/InstrumentReplyHarness.h"
#include "tests/support/FuzzCorpus.h"

namespace {

using testsupport::ReadFileBytes;

const std::filesystem::path kCorpusRoot = ZANFER_SOURCE_DIR "/fuzz/corpus";
constexpr const char* kFolder = "instrument_reply";

TEST(InstrumentFuzzCorpus, EveryInputKeepsTheHarnessPromises) {
    auto files = testsupport::FuzzCorpusFiles(kCorpusRoot, kFolder);
    ASSERT_FALSE(files.empty()) << "no corpus in " << (kCorpusRoot / kFolder);
    for (const auto& file : files) {
        EXPECT_EQ(testsupport::RunFuzzEntry(instrumentreplyfuzz::FuzzOne, ReadFileBytes(file)), "")
            << file;
    }
}

struct SeedVerdict {
    const char* file;
    bool identified;
    bool accepted;
    bool wouldProgram;
};

constexpr SeedVerdict kSeedVerdicts[] = {
    {"identify-older-6800", true, true, true},
    {"identify-current-build", true, true, false},
    {"identify-after-empty-answer", true, true, true},
    {"other-family", true, false, false},
    {"other-flash-type", true, false, false},
    {"unknown-maker", false, false, false},
};

TEST(InstrumentReplySeeds, AreIdentifiedAndJudgedAsWritten) {
    for (const SeedVerdict& seed : kSeedVerdicts) {
        SCOPED_TRACE(seed.file);
        std::string bytes = ReadFileBytes(kCorpusRoot / kFolder / seed.file);
        ASSERT_FALSE(bytes.empty());
        auto report =
            instrumentreplyfuzz::Run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        EXPECT_EQ(report.broken, "");
        EXPECT_EQ(report.identified, seed.identified);
        EXPECT_EQ(report.verdict.accepted, seed.accepted);
        EXPECT_EQ(report.verdict.wouldProgram, seed.wouldProgram);
    }
}

}  // namespace
