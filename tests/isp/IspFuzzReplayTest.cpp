// The ISP programmer's fuzz targets replayed as ordinary tests: every input of their
// committed corpora, seeds and the findings kept beside them, runs through the same
// harness as under the fuzzer.

#include <gtest/gtest.h>

#include "fuzz/HexLoaderHarness.h"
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
                         testing::Values(Corpus{"hex", hexloaderfuzz::FuzzOne}),
                         [](const auto& testInfo) { return std::string(testInfo.param.folder); });

}  // namespace
