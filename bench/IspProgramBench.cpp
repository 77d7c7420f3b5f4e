// Programs the built-in firmware image's shape (0x679B0 bytes in windows 0 to 6, with
// its gap) into the simulated instrument through IspProgramFile, unpaced and paced at
// 38400 baud, and sets the run time against the wire time of the bytes that crossed.
//
// The line is full duplex: each direction carries at most baud / 10 characters a
// second, so the lower bound is the larger of the two byte counts of the simulator's
// record times 10 bits, over the baud rate. The protocol adds one character time to
// every exchange on top of that (the boot loader echoes a character once it has
// received it whole), which the protocol floor counts as well.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "isp/IspProgrammer.h"
#include "sim/Instrument.h"
#include "tests/isp/IntelHexWriter.h"

namespace {

constexpr int32_t kIspBaud = 38400;
constexpr double kBitsPerCharacter = 10.0;  // 8N1

std::string WriteImageFile() {
    std::string path = (std::filesystem::temp_directory_path() /
                        ("zanfer-bench-" + std::to_string(getpid()) + ".hex"))
                           .string();
    std::string text = isptest::FirmwareShapedHex();
    if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
    return path;
}

const sim::Event* Summary(const std::vector<sim::Event>& events) {
    for (const auto& event : events) {
        if (event.type == "summary") {
            return &event;
        }
    }
    return nullptr;
}

void ProgramFirmwareShapedImage(benchmark::State& state) {
    const int pacedBaud = static_cast<int>(state.range(0));
    const std::string image = WriteImageFile();
    double seconds = 0;
    double bytesIn = 0;
    double bytesOut = 0;
    double exchanges = 0;
    for (auto _ : state) {
        sim::Options options;
        options.blankFlash = true;  // the unit waits in its ISP boot loader
        options.baud = pacedBaud;
        sim::Instrument instrument(options);
        if (!instrument.Start()) {
            state.SkipWithError(("simulator: " + instrument.LastError()).c_str());
            break;
        }
        std::atomic<int32_t> progress{0};
        std::atomic<bool> cancel{false};
        auto begin = std::chrono::steady_clock::now();
        int32_t outcome =
            IspProgramFile(instrument.DevicePath(), 0, kIspBaud, image, progress, cancel);
        auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
        instrument.Stop();
        if (outcome != 0) {
            state.SkipWithError(("outcome " + std::to_string(outcome)).c_str());
            break;
        }
        seconds += std::chrono::duration<double>(end - begin).count();
        std::vector<sim::Event> events = instrument.Events();
        if (const sim::Event* summary = Summary(events)) {
            bytesIn += static_cast<double>(summary->Number("bytes_in"));
            bytesOut += static_cast<double>(summary->Number("bytes_out"));
            exchanges += static_cast<double>(summary->Number("data_lines") +
                                             summary->Number("checksum_blocks"));
        }
        exchanges += static_cast<double>(
            std::count_if(events.begin(), events.end(),
                          [](const sim::Event& event) { return event.type == "command"; }));
    }
    std::filesystem::remove(image);
    double runs = static_cast<double>(state.iterations());
    if (runs == 0) {
        return;
    }
    state.counters["bytes_in"] = bytesIn / runs;
    state.counters["bytes_out"] = bytesOut / runs;
    if (pacedBaud > 0) {
        double bound = std::max(bytesIn, bytesOut) / runs * kBitsPerCharacter / pacedBaud;
        state.counters["wire_bound_s"] = bound;
        state.counters["run_s"] = seconds / runs;
        state.counters["over_bound_pct"] = (seconds / runs / bound - 1.0) * 100.0;
        double floor = bound + exchanges / runs * kBitsPerCharacter / pacedBaud;
        state.counters["protocol_floor_s"] = floor;
        state.counters["over_floor_pct"] = (seconds / runs / floor - 1.0) * 100.0;
    }
}

BENCHMARK(ProgramFirmwareShapedImage)
    ->ArgName("paced_baud")
    ->Arg(0)
    ->Arg(kIspBaud)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
