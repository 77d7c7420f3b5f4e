// Programs the built-in firmware image's shape (0x679B0 bytes in windows 0 to 6, with
// its gap) into the simulated instrument through IspProgramFile, unpaced and paced at
// 38400 baud, and sets the run time against the wire time of the bytes that crossed.
// Also measures the margin of the resident boot loader's watchdog behind a USB-serial
// bridge (WatchdogMargin).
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

#include "isp/IspPlan.h"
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

// One programming run of the image on a simulated unit: its record, and how long the
// programmer took. Marks the benchmark's state and gives false when it did not succeed.
struct SimulatedRun {
    bool ok = false;
    double seconds = 0;
    std::vector<sim::Event> events;
};

SimulatedRun ProgramOnSimulator(benchmark::State& state, const sim::Options& options,
                                int32_t resetBaud, const std::string& image) {
    SimulatedRun run;
    sim::Instrument instrument(options);
    if (!instrument.Start()) {
        state.SkipWithError(("simulator: " + instrument.LastError()).c_str());
        return run;
    }
    std::atomic<int32_t> progress{0};
    std::atomic<bool> cancel{false};
    auto begin = std::chrono::steady_clock::now();
    Outcome outcome =
        IspProgramFile(instrument.DevicePath(), resetBaud, kIspBaud, image, progress, cancel);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    instrument.Stop();
    if (!outcome.IsOk()) {
        state.SkipWithError(("outcome " + std::to_string(outcome.code)).c_str());
        return run;
    }
    run.ok = true;
    run.events = instrument.Events();
    return run;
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
        SimulatedRun run = ProgramOnSimulator(state, options, 0, image);
        if (!run.ok) {
            break;
        }
        state.SetIterationTime(run.seconds);
        seconds += run.seconds;
        const std::vector<sim::Event>& events = run.events;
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

double TimeOfCommand(const std::vector<sim::Event>& events, const std::string& text) {
    for (const auto& event : events) {
        if (event.type == "command" && event.Text("text") == text) {
            return event.timeMs;
        }
    }
    return -1;
}

double TimeOfLast(const std::vector<sim::Event>& events, const std::string& type) {
    double at = -1;
    for (const auto& event : events) {
        if (event.type == type) {
            at = event.timeMs;
        }
    }
    return at;
}

// The watchdog margin of a switch-over through the instrument's resident boot loader:
// its watchdog restarts the unit a fixed time after the handover, and the whole
// transfer must fit in it. The simulated watchdog is stretched so that it never fires
// here; the margin is the real watchdog time less the time from the handover to the
// last compare, through a USB-serial bridge with the given latency timer, at 38400
// baud. A negative margin means that such a unit restarts in the middle of the transfer.
void WatchdogMargin(benchmark::State& state) {
    const int latencyMs = static_cast<int>(state.range(0));
    const std::string image = WriteImageFile();
    constexpr double kNeverFires = 100.0;
    double transfer = 0;
    for (auto _ : state) {
        sim::Options options;  // the factory program: the unit runs its firmware
        options.residentBootLoader = true;
        options.watchdogScale = kNeverFires;
        options.baud = kIspBaud;
        options.usbLatencyMs = latencyMs;
        SimulatedRun run = ProgramOnSimulator(state, options, kIspBaud, image);
        if (!run.ok) {
            break;
        }
        const std::vector<sim::Event>& events = run.events;
        double handover = TimeOfCommand(events, "G 10356");
        double end = TimeOfLast(events, "compared");
        transfer = (end - handover) / 1000.0;
        state.SetIterationTime(transfer);
    }
    std::filesystem::remove(image);
    double watchdog = static_cast<double>(IspWatchdogSeconds(0x679B0, kIspBaud));
    state.counters["usb_latency_ms"] = latencyMs;
    state.counters["watchdog_s"] = watchdog;
    state.counters["transfer_s"] = transfer;
    state.counters["margin_s"] = watchdog - transfer;
}

BENCHMARK(WatchdogMargin)
    ->ArgName("usb_latency_ms")
    ->Arg(1)
    ->Arg(16)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

BENCHMARK(ProgramFirmwareShapedImage)
    ->ArgName("paced_baud")
    ->Arg(0)
    ->Arg(kIspBaud)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
