// Reads the flash of a simulated unit through IspReadFlash on a line paced at 38400 baud,
// and sets the read's time against the wire's own limit: the characters of its data lines
// and sums alone (uuencoding's 4/3, each line's length character and CR LF, a sum line
// per 20 lines), ten bits each, at the line's rate (IspReadWireCharacters).
//
// PacedRead/<KiB>/<usb_latency_ms>: a unit waiting in its ISP boot loader, clean (no
// bridge) and behind a USB-serial bridge whose latency timer is 1 ms or 16 ms. read_s is
// the read on the simulator's clock, from the first Read Memory command taken to the
// last group's answer; run_s the whole call (synchronisation and Go included).
// read_over_wire is the figure to hold within 1.02.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "isp/IspPlan.h"
#include "isp/IspProgrammer.h"
#include "isp/IspTiming.h"
#include "sim/SimulatedInstrument.h"

namespace {

using Clock = std::chrono::steady_clock;

double FirstTime(const std::vector<sim::Event>& events, const std::string& type) {
    for (const auto& event : events) {
        if (event.type == type) {
            return event.timeMs;
        }
    }
    return -1;
}

double LastTime(const std::vector<sim::Event>& events, const std::string& type) {
    double at = -1;
    for (const auto& event : events) {
        if (event.type == type) {
            at = event.timeMs;
        }
    }
    return at;
}

void PacedRead(benchmark::State& state) {
    const auto size = static_cast<uint32_t>(state.range(0) * 1024);
    for (auto _ : state) {
        sim::Options options;
        options.blankFlash = true;  // the unit waits in its ISP boot loader
        options.baud = kIspBaud;
        options.usbLatencyMs = static_cast<int>(state.range(1));
        sim::Instrument instrument(options);
        if (!instrument.Start()) {
            state.SkipWithError(("simulator: " + instrument.LastError()).c_str());
            break;
        }
        IspFlashImage flash;
        std::atomic<int32_t> progress{0};
        std::atomic<bool> cancel{false};
        auto begin = Clock::now();
        Outcome outcome =
            IspReadFlash(instrument.DevicePath(), 0, kIspBaud, size, flash, progress, cancel);
        double runSeconds = std::chrono::duration<double>(Clock::now() - begin).count();
        instrument.Stop();
        if (!outcome.IsOk()) {
            state.SkipWithError(("outcome " + std::to_string(outcome.code)).c_str());
            break;
        }
        std::vector<sim::Event> events = instrument.Events();
        double readSeconds =
            (LastTime(events, "read-acknowledge") - FirstTime(events, "read")) / 1000.0;
        double wire =
            static_cast<double>(IspReadWireCharacters(size)) * kIspBitsPerCharacter / kIspBaud;
        state.SetIterationTime(runSeconds);
        state.counters["run_s"] = runSeconds;
        state.counters["read_s"] = readSeconds;
        state.counters["wire_s"] = wire;
        state.counters["read_over_wire"] = readSeconds / wire;
        state.counters["run_over_wire"] = runSeconds / wire;
        state.counters["bytes_per_s"] = size / readSeconds;
    }
}

}  // namespace

BENCHMARK(PacedRead)
    ->ArgNames({"KiB", "usb_latency_ms"})
    ->Args({128, 0})
    ->Args({128, 1})
    ->Args({128, 16})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
