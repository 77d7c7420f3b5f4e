// The Intel HEX reader on images of 64 KiB to 512 KiB (the largest flash of the parts
// the programmer knows), in 16-byte records as common tools write them. The time per
// image must grow with its size and no faster: the complexity line that the benchmark
// fits says so (O(N) with a small RMS), and bytes_per_second gives the rate.
// RewrittenRecords: the same image with every record written twice, the second time
// with the same bytes, which the reader accepts: the check of what was written before
// must not make it slower than linear either. OverwrittenRecords: the second time with
// other bytes, so that every record of it is noted with the line it writes over.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "isp/IspHex.h"
#include "tests/isp/IntelHexWriter.h"

namespace {

constexpr size_t kRecordBytes = 16;

enum class Second { None, SameBytes, OtherBytes };

std::string ImageText(size_t bytes, Second second) {
    std::vector<isptest::HexSegment> segments = {{0, isptest::PatternBytes(0, bytes)}};
    if (second == Second::SameBytes) {
        segments.push_back(segments.front());
    } else if (second == Second::OtherBytes) {
        segments.push_back({0, isptest::PatternBytes(1, bytes)});
    }
    return isptest::HexImage(segments, kRecordBytes, true, 0x250);
}

void Read(benchmark::State& state, Second second) {
    const size_t bytes = static_cast<size_t>(state.range(0));
    const std::string text = ImageText(bytes, second);
    IspFlatImage image;
    for (auto _ : state) {
        IspHexFault fault = IspConvertHexText(text, image);
        if (!fault.IsOk() || image.size != bytes) {
            state.SkipWithError(("refused: " + fault.reason).c_str());
            break;
        }
        benchmark::DoNotOptimize(image.bytes.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
    state.SetComplexityN(static_cast<int64_t>(bytes));
}

void ReadImage(benchmark::State& state) {
    Read(state, Second::None);
}

void RewrittenRecords(benchmark::State& state) {
    Read(state, Second::SameBytes);
}

void OverwrittenRecords(benchmark::State& state) {
    Read(state, Second::OtherBytes);
}

}  // namespace

BENCHMARK(ReadImage)
    ->RangeMultiplier(2)
    ->Range(64 << 10, 512 << 10)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(RewrittenRecords)
    ->RangeMultiplier(2)
    ->Range(64 << 10, 512 << 10)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

BENCHMARK(OverwrittenRecords)
    ->RangeMultiplier(2)
    ->Range(64 << 10, 512 << 10)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

BENCHMARK_MAIN();
