// Programs the built-in firmware image's shape (0x679B0 bytes in windows 0 to 6, with
// its gap) into the simulated instrument through IspProgramFile, and sets the run time
// against the wire time of the bytes that crossed.
//
// The line is full duplex: each direction carries at most baud / 10 characters a
// second, so the wire time is the larger of the two byte counts of the simulator's
// record times 10 bits, over the baud rate. Waiting for each answer adds one character
// time to every exchange on top of that (the boot loader echoes a character once it has
// received it whole): the protocol floor of stop-and-wait. Streamed data lines overlap
// the echo with the next line, so a streamed run may come below that floor.
//
// PacedUpdate: a unit that runs its firmware and is switched over to its resident boot
// loader, as in the field, on a line paced at 38400 baud: clean (no bridge), and behind
// a USB-serial bridge whose latency timer is 1 ms (CDC-class devices, or a bridge in
// low-latency mode) or 16 ms (the common adapters' default), stop-and-wait and
// streamed; and behind the 16 ms bridge with the mode the run chooses itself from the
// latency it measures (stream:2), as the update sequence runs it, against the resident
// boot loader's real watchdog. Each run reports its ratios, the resident boot loader's
// watchdog margin, the programmer thread's CPU time, the latency measured and whether
// the data went streamed.
//
// PacedUpdateThroughSer2net: the same clean paced unit reached through Debian's ser2net
// on loopback, by rfc2217:// and by socket://, stop-and-wait and streamed, with
// ser2net's wait after each character from the line (its default chardelay) and
// without it: the ratios beside PacedUpdate's clean rows (usb_latency_ms 0), and the
// programmer thread's CPU time.
//
// ZanferUpdateProcess: the whole zanfer-update program on such a unit, streamed and
// stop-and-wait, for its CPU time (all its threads) and its peak resident memory as the
// system counts them.
//
// ParallelUpdateProcess: zanfer-update --parallel on four such units against the same
// program on one unit alone, measured one after the other in the same run; "ratio" is
// the four units' time over the one unit's.
//
// RefusedImageProcess: zanfer-update given an --image it must refuse, for the time and
// peak memory the refusal takes: /dev/zero (a device), a pipe of zeros, a sparse file
// past the size bound, and a file of ':' just under the bound (read whole, then
// refused at its first line: the most a refused text can cost).

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "isp/IspPlan.h"
#include "isp/IspProgrammer.h"
#include "isp/IspTiming.h"
#include "sim/SimulatedInstrument.h"
#include "tests/isp/IntelHexWriter.h"
#include "tests/support/Ser2net.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kImageBytes = 0x679B0;
// The simulated watchdog is stretched so that it never fires during a measured run; the
// margin is worked out against the real watchdog time.
constexpr double kWatchdogNeverFires = 100.0;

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

const sim::Event* FirstCommand(const std::vector<sim::Event>& events, const std::string& text) {
    for (const auto& event : events) {
        if (event.type == "command" && event.Text("text") == text) {
            return &event;
        }
    }
    return nullptr;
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

double ThreadCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One programming run of the image on a simulated unit: its record, how long the
// programmer took (wall and CPU time of the calling thread), and when it returned on the
// simulator's clock. Marks the benchmark's state and gives false when it did not succeed.
struct SimulatedRun {
    bool ok = false;
    double seconds = 0;
    double cpuSeconds = 0;
    double endMs = 0;  // on the simulator's clock
    std::vector<sim::Event> events;
    IspRunReport report;
};

// How the programmer reaches the simulated unit: its own port, or ser2net in front of it.
enum class Route { Local, Rfc2217, Socket };

struct RouteChoice {
    Route route = Route::Local;
    bool charDelay = true;  // ser2net's own default
};

SimulatedRun ProgramOnSimulator(benchmark::State& state, const sim::Options& options,
                                int32_t resetBaud, const std::string& image, IspLineMode mode,
                                RouteChoice via = {}) {
    SimulatedRun run;
    sim::Instrument instrument(options);
    auto simStart = Clock::now();  // the simulator's clock starts within Start()
    if (!instrument.Start()) {
        state.SkipWithError(("simulator: " + instrument.LastError()).c_str());
        return run;
    }
    std::string port = instrument.DevicePath();
    std::unique_ptr<testsupport::Ser2netServer> server;
    if (via.route != Route::Local) {
        server = std::make_unique<testsupport::Ser2netServer>(std::vector<testsupport::Ser2netPort>{
            {via.route == Route::Rfc2217, port, kIspBaud, via.charDelay, 0}});
        if (!server->Start()) {
            state.SkipWithError(("ser2net: " + server->Output()).c_str());
            return run;
        }
        port = server->Name(0);
    }
    std::atomic<int32_t> progress{0};
    std::atomic<bool> cancel{false};
    IspRunOptions runOptions;
    runOptions.lineMode = mode;
    runOptions.report = &run.report;
    double cpuBefore = ThreadCpuSeconds();
    auto begin = Clock::now();
    Outcome outcome =
        IspProgramFile(port, resetBaud, kIspBaud, image, progress, cancel, runOptions);
    auto end = Clock::now();
    run.cpuSeconds = ThreadCpuSeconds() - cpuBefore;
    run.seconds = std::chrono::duration<double>(end - begin).count();
    run.endMs = std::chrono::duration<double, std::milli>(end - simStart).count();
    instrument.Stop();
    if (!outcome.IsOk()) {
        state.SkipWithError(("outcome " + std::to_string(outcome.code)).c_str());
        return run;
    }
    run.ok = true;
    run.events = instrument.Events();
    return run;
}

// The record's exchanges that wait for an answer one character after their last byte:
// commands, data lines and checksums.
double Exchanges(const std::vector<sim::Event>& events, const sim::Event& summary) {
    double commands = static_cast<double>(std::count_if(
        events.begin(), events.end(), [](const sim::Event& e) { return e.type == "command"; }));
    return commands +
           static_cast<double>(summary.Number("data_lines") + summary.Number("checksum_blocks"));
}

void ProgramFirmwareShapedImageUnpaced(benchmark::State& state) {
    const std::string image = WriteImageFile();
    for (auto _ : state) {
        sim::Options options;
        options.blankFlash = true;  // the unit waits in its ISP boot loader
        SimulatedRun run = ProgramOnSimulator(state, options, 0, image, IspLineMode::StopAndWait);
        if (!run.ok) {
            break;
        }
        state.SetIterationTime(run.seconds);
        if (const sim::Event* summary = Summary(run.events)) {
            state.counters["bytes_in"] = static_cast<double>(summary->Number("bytes_in"));
            state.counters["bytes_out"] = static_cast<double>(summary->Number("bytes_out"));
        }
    }
    std::filesystem::remove(image);
}

// The modes of the rows: stop-and-wait, streamed, and the run's own choice (what the
// update sequence and the dialog use), which keeps the resident boot loader's real
// watchdog: a run that outlasted it would end with the unit restarted and fail.
constexpr int64_t kRowStopAndWait = 0;
constexpr int64_t kRowStreamed = 1;
constexpr int64_t kRowChosen = 2;

// The counters of one paced run on a unit switched over to its resident boot loader.
// False (the state marked) when the run did not succeed.
bool MeasurePacedRun(benchmark::State& state, const SimulatedRun& run, bool throughServer) {
    if (!run.ok) {
        return false;
    }
    const std::vector<sim::Event>& events = run.events;
    const sim::Event* handover = FirstCommand(events, "G 10356");
    const sim::Event* summary = Summary(events);
    if (handover == nullptr || summary == nullptr) {
        state.SkipWithError("no handover or no summary in the record");
        return false;
    }
    double runSeconds = (run.endMs - handover->timeMs) / 1000.0;
    state.SetIterationTime(runSeconds);
    double characters =
        static_cast<double>(std::max(summary->Number("bytes_in"), summary->Number("bytes_out")));
    double wire = characters * kIspBitsPerCharacter / kIspBaud;
    double floor = wire + Exchanges(events, *summary) * kIspBitsPerCharacter / kIspBaud;
    double transfer = (TimeOfLast(events, "compared") - handover->timeMs) / 1000.0;
    double watchdog = static_cast<double>(IspWatchdogSeconds(kImageBytes, kIspBaud));
    state.counters["run_s"] = runSeconds;
    state.counters["wire_s"] = wire;
    state.counters["floor_s"] = floor;
    state.counters["run_over_wire"] = runSeconds / wire;
    state.counters["run_over_floor"] = runSeconds / floor;
    state.counters["watchdog_s"] = watchdog;
    state.counters["margin_s"] = watchdog - transfer;
    state.counters["cpu_pct"] = 100.0 * run.cpuSeconds / run.seconds;
    state.counters["cpu_s"] = run.cpuSeconds;
    // What the run spends beyond the wire time, per exchange that waits for its answer
    // before the next goes out: a streamed run waits for commands and checksums only.
    double waits = Exchanges(events, *summary) -
                   (run.report.streamed ? static_cast<double>(summary->Number("data_lines")) : 0.0);
    state.counters["waits"] = waits;
    state.counters["excess_ms_per_wait"] = (runSeconds - wire) * 1000.0 / waits;
    state.counters["overrun_bytes"] = static_cast<double>(summary->Number("overrun_bytes"));
    state.counters["streamed"] = run.report.streamed ? 1 : 0;
    state.counters["link_latency_ms"] = run.report.linkLatencyMs;
    // The run's own forecast of its transfer, from the latency it measured, against the
    // time from the first command after the handshake to the programmer's return.
    if (const sim::Event* firstErase = FirstCommand(events, "P 0 0")) {
        const IspLinkHold link{std::max(run.report.linkLatencyMs, 0.0), !throughServer};
        IspTransferForecast forecast =
            IspForecastTransfer(IspShapeOnUsualPart(kImageBytes), kIspBaud, link);
        double forecastSeconds =
            run.report.streamed ? forecast.streamedSeconds : forecast.stopAndWaitSeconds;
        double measured = (run.endMs - firstErase->timeMs) / 1000.0;
        state.counters["forecast_s"] = forecastSeconds;
        state.counters["transfer_s"] = measured;
        state.counters["forecast_over_transfer"] = forecastSeconds / measured;
    }
    return true;
}

sim::Options PacedUnit(int latencyMs, bool realWatchdog) {
    sim::Options options;  // the factory program: the unit runs its firmware
    options.residentBootLoader = true;
    options.watchdogScale = realWatchdog ? 1.0 : kWatchdogNeverFires;
    options.baud = kIspBaud;
    options.usbLatencyMs = latencyMs;
    return options;
}

IspLineMode ModeOfRow(int64_t row) {
    return row == kRowChosen     ? IspLineMode::Auto
           : row == kRowStreamed ? IspLineMode::Streamed
                                 : IspLineMode::StopAndWait;
}

// Time is counted from the handover to the chip's ISP boot loader ("G 10356") to the
// programmer's return, the wire time over the whole session: the switch-over and the
// handover add under 100 bytes to it (26 ms of 160 s).
void PacedUpdate(benchmark::State& state) {
    const int latencyMs = static_cast<int>(state.range(0));
    const int64_t row = state.range(1);
    const std::string image = WriteImageFile();
    for (auto _ : state) {
        SimulatedRun run = ProgramOnSimulator(state, PacedUnit(latencyMs, row == kRowChosen),
                                              kIspBaud, image, ModeOfRow(row));
        if (!MeasurePacedRun(state, run, false)) {
            break;
        }
    }
    std::filesystem::remove(image);
}

void PacedUpdateThroughSer2net(benchmark::State& state) {
    const RouteChoice via{state.range(0) == 0 ? Route::Rfc2217 : Route::Socket,
                          state.range(2) != 0};
    const int64_t row = state.range(1);
    const std::string image = WriteImageFile();
    for (auto _ : state) {
        SimulatedRun run = ProgramOnSimulator(state, PacedUnit(0, row == kRowChosen), kIspBaud,
                                              image, ModeOfRow(row), via);
        if (!MeasurePacedRun(state, run, true)) {
            break;
        }
    }
    std::filesystem::remove(image);
}

#ifdef ZANFER_UPDATE_EXECUTABLE
// zanfer-update as a child process, its CPU time and peak memory taken from the system
// when it ends.
struct ChildUsage {
    bool ok = false;
    int exitStatus = -1;  // -1: it did not end by itself
    double seconds = 0;
    double cpuSeconds = 0;
    double maxRssMiB = 0;
};

ChildUsage RunZanferUpdate(const std::vector<std::string>& arguments) {
    ChildUsage usage;
    std::vector<char*> argv;
    std::string program = ZANFER_UPDATE_EXECUTABLE;
    argv.push_back(program.data());
    std::vector<std::string> args = arguments;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    auto begin = Clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        return usage;
    }
    int status = 0;
    rusage child{};
    if (wait4(pid, &status, 0, &child) != pid) {
        return usage;
    }
    usage.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    usage.cpuSeconds = seconds(child.ru_utime) + seconds(child.ru_stime);
    usage.maxRssMiB = static_cast<double>(child.ru_maxrss) / 1024.0;  // kilobytes on Linux
    usage.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    usage.ok = usage.exitStatus == 0;
    return usage;
}

void ZanferUpdateProcess(benchmark::State& state) {
    const int latencyMs = static_cast<int>(state.range(0));
    const bool stream = state.range(1) != 0;
    const std::string image = WriteImageFile();
    for (auto _ : state) {
        sim::Options options;
        options.residentBootLoader = true;
        options.watchdogScale = kWatchdogNeverFires;
        options.baud = kIspBaud;
        options.usbLatencyMs = latencyMs;
        sim::Instrument instrument(options);
        if (!instrument.Start()) {
            state.SkipWithError(("simulator: " + instrument.LastError()).c_str());
            break;
        }
        // Simulated units are kept out of the user's history.
        std::vector<std::string> arguments = {
            "--port",  instrument.DevicePath(),     "--image", image,
            "--force", "--bypass-bootloader-check", "--quiet", "--no-history"};
        // Stop-and-wait is asked for: the run would stream by itself before the resident
        // boot loader's watchdog, which it takes at its real time.
        arguments.push_back(stream ? "--fast" : "--no-fast");
        ChildUsage usage = RunZanferUpdate(arguments);
        instrument.Stop();
        if (!usage.ok) {
            state.SkipWithError("zanfer-update did not succeed");
            break;
        }
        state.SetIterationTime(usage.seconds);
        state.counters["run_s"] = usage.seconds;
        state.counters["cpu_s"] = usage.cpuSeconds;
        state.counters["cpu_pct"] = 100.0 * usage.cpuSeconds / usage.seconds;
        state.counters["max_rss_mib"] = usage.maxRssMiB;
    }
    std::filesystem::remove(image);
}

enum RefusedImage { kDevice, kPipeOfZeros, kSparsePastTheBound, kTextUnderTheBound };

// The --image argument of one kind of refused image, made in folder.
std::string RefusedImagePath(int kind, const std::filesystem::path& folder) {
    constexpr std::uintmax_t kBound = std::uintmax_t{64} << 20;
    const std::filesystem::path file = folder / "image.hex";
    switch (kind) {
        case kDevice:
            return "/dev/zero";
        case kPipeOfZeros:
            return "/proc/self/fd/0";  // standard input, which the bench makes a pipe
        case kSparsePastTheBound:
            std::filesystem::resize_file(file, kBound + 1);
            return file.string();
        default: {
            std::FILE* out = std::fopen(file.string().c_str(), "wb");
            std::string line(1023, ':');
            line += '\n';
            for (std::uintmax_t i = 0; out != nullptr && i < kBound / line.size(); ++i) {
                std::fwrite(line.data(), 1, line.size(), out);
            }
            if (out != nullptr) {
                std::fclose(out);
            }
            return file.string();
        }
    }
}

void RefusedImageProcess(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    char pattern[] = "/tmp/zanfer-refused-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        state.SkipWithError("no folder for the image");
        return;
    }
    const std::filesystem::path folder = pattern;
    std::FILE* touch = std::fopen((folder / "image.hex").string().c_str(), "wb");
    if (touch != nullptr) {
        std::fclose(touch);
    }
    const std::string image = RefusedImagePath(kind, folder);
    for (auto _ : state) {
        // The pipe's writer is a child that copies /dev/zero until the reader goes.
        std::FILE* zeros = kind == kPipeOfZeros ? popen("cat /dev/zero", "r") : nullptr;
        const int savedInput = dup(STDIN_FILENO);
        if (zeros != nullptr) {
            dup2(fileno(zeros), STDIN_FILENO);
        }
        ChildUsage usage = RunZanferUpdate({"--port", "/dev/null", "--image", image, "--quiet"});
        dup2(savedInput, STDIN_FILENO);
        close(savedInput);
        if (zeros != nullptr) {
            pclose(zeros);
        }
        if (usage.exitStatus != 2) {
            state.SkipWithError("zanfer-update did not refuse the image");
            break;
        }
        state.SetIterationTime(usage.seconds);
        state.counters["run_s"] = usage.seconds;
        state.counters["max_rss_mib"] = usage.maxRssMiB;
    }
    std::filesystem::remove_all(folder);
}

// Paced units like those of ZanferUpdateProcess, started and handed to one zanfer-update
// --parallel run; the time that run took, 0 when a unit did not start or a port failed.
double UpdateUnitsAtOnce(int count, int latencyMs, bool stream, const std::string& image) {
    std::vector<std::unique_ptr<sim::Instrument>> units;
    std::vector<std::string> arguments = {
        "--parallel", "--image",     image, "--force", "--bypass-bootloader-check",
        "--quiet",    "--no-history"};
    if (stream) {
        arguments.push_back("--fast");
    }
    for (int i = 0; i < count; ++i) {
        sim::Options options;
        options.residentBootLoader = true;
        options.watchdogScale = kWatchdogNeverFires;
        options.baud = kIspBaud;
        options.usbLatencyMs = latencyMs;
        units.push_back(std::make_unique<sim::Instrument>(options));
        if (!units.back()->Start()) {
            return 0;
        }
        arguments.insert(arguments.end(), {"--port", units.back()->DevicePath()});
    }
    ChildUsage usage = RunZanferUpdate(arguments);
    for (auto& unit : units) {
        unit->Stop();
    }
    return usage.ok ? usage.seconds : 0;
}

void ParallelUpdateProcess(benchmark::State& state) {
    constexpr int kUnits = 4;
    const int latencyMs = static_cast<int>(state.range(0));
    const bool stream = state.range(1) != 0;
    const std::string image = WriteImageFile();
    for (auto _ : state) {
        double one = UpdateUnitsAtOnce(1, latencyMs, stream, image);
        double four = one > 0 ? UpdateUnitsAtOnce(kUnits, latencyMs, stream, image) : 0;
        if (one <= 0 || four <= 0) {
            state.SkipWithError("a unit did not start or zanfer-update did not succeed");
            break;
        }
        state.SetIterationTime(four);
        state.counters["one_unit_s"] = one;
        state.counters["four_units_s"] = four;
        state.counters["ratio"] = four / one;
    }
    std::filesystem::remove(image);
}

BENCHMARK(ParallelUpdateProcess)
    ->ArgNames({"usb_latency_ms", "stream"})
    ->Args({16, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

BENCHMARK(ZanferUpdateProcess)
    ->ArgNames({"usb_latency_ms", "stream"})
    ->Args({16, 1})
    ->Args({16, 0})
    ->Args({0, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

BENCHMARK(RefusedImageProcess)
    ->ArgNames({"kind"})
    ->DenseRange(kDevice, kTextUnderTheBound)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
#endif

BENCHMARK(ProgramFirmwareShapedImageUnpaced)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

BENCHMARK(PacedUpdate)
    ->ArgNames({"usb_latency_ms", "stream"})
    ->ArgsProduct({{0, 1, 16}, {kRowStopAndWait, kRowStreamed}})
    ->Args({16, kRowChosen})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// server 0: rfc2217://, 1: socket://; chardelay: ser2net's wait after each character.
BENCHMARK(PacedUpdateThroughSer2net)
    ->ArgNames({"server", "stream", "chardelay"})
    ->ArgsProduct({{0}, {kRowStopAndWait, kRowStreamed, kRowChosen}, {1, 0}})
    ->Args({1, kRowStopAndWait, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
