// The ISP programmer's fuzz targets replayed as ordinary tests: every input of their
// committed corpora, seeds and the findings kept beside them, runs through the same
// harness as under the fuzzer; and the seeds written as a boot loader's answers reach
// the outcomes they were written for, so the corpus keeps leading the fuzzer deep into
// the download.

#include <gtest/gtest.h>

#include "fuzz/HexLoaderHarness.h"
#include "fuzz/IspReplyHarness.h"
#include "isp/IspDownload.h"
#include "isp/IspStatus.h"
#include "tests/support/FuzzCorpus.h"

namespace {

using testsupport::FuzzCorpusFiles;
using testsupport::ReadFileBytes;

const std::filesystem::path kCorpusRoot = ZANFER_SOURCE_DIR "/fuzz/corpus";

struct Corpus {
    const char* folder;
    testsupport::FuzzEntry entry;
};

void PrintTo(const Corpus& corpus, std::ostream* out) {
    *out << corpus.folder;
}

class IspFuzzCorpus : public testing::TestWithParam<Corpus> {};

TEST_P(IspFuzzCorpus, EveryInputKeepsTheHarnessPromises) {
    auto files = FuzzCorpusFiles(kCorpusRoot, GetParam().folder);
    ASSERT_FALSE(files.empty()) << "no corpus in " << (kCorpusRoot / GetParam().folder);
    for (const auto& file : files) {
        EXPECT_EQ(testsupport::RunFuzzEntry(GetParam().entry, ReadFileBytes(file)), "") << file;
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, IspFuzzCorpus,
                         testing::Values(Corpus{"hex", hexloaderfuzz::FuzzOne},
                                         Corpus{"isp_reply", ispreplyfuzz::FuzzOne}),
                         [](const auto& testInfo) { return std::string(testInfo.param.folder); });

struct SeedOutcome {
    const char* file;
    uint32_t outcome;
};

constexpr SeedOutcome kSeedOutcomes[] = {
    {"download-flash-short", 0},
    {"download-flash-long", 0},  // with the checksum exchange after the 20th line
    {"download-ram", 0},
    {"detect-only", 0},
    {"resident-handover", 0},
    {"probe-echo-and-nul", kIspNoOscillatorAck},  // synchronised, then the line goes
    {"sync-then-gone", kIspNoSyncConfirm},
    {"unknown-part", kIspUnknownPart},
    {"prepare-refused", kIspPrepareRefused + 9},
    {"checksum-resend", kIspWriteChecksumRefused},
    {"status-without-echo", kIspPrepareRefused + kIspNoStatus},
};

TEST(IspReplySeeds, ReachTheOutcomesTheyWereWrittenFor) {
    for (const SeedOutcome& seed : kSeedOutcomes) {
        SCOPED_TRACE(seed.file);
        std::string bytes = ReadFileBytes(kCorpusRoot / "isp_reply" / seed.file);
        ASSERT_FALSE(bytes.empty());
        auto report =
            ispreplyfuzz::Run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        EXPECT_EQ(report.broken, "");
        EXPECT_TRUE(report.downloaded);
        EXPECT_EQ(report.outcome, seed.outcome);
    }
}

}  // namespace
