// zanfer-update --watch measured as a station uses it:
//  - idle: the watcher's CPU while no unit comes (target: under 0.1 % of one core);
//  - arrivals: sixteen simulated units arriving over ten seconds, each unit's time
//    against that of one unit alone (target: within 1.05 times).
// Prints the figures and whether each target is met; the exit status is 0 when both are.
// Usage: watch_bench [--idle-seconds N] [--baud N] [--units N] [--spread-seconds N]
// (defaults 30, 115200, 16, 10). The units are paced at the baud rate so that their
// times are those of a link, not of the machine's scheduling.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/CliRunner.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/SimFixture.h"

using clitest::CliProcess;
using testsupport::SimulatorProcess;

namespace {

constexpr double kIdleTargetPercent = 0.1;
constexpr double kArrivalTargetRatio = 1.05;
constexpr int kUnitEndsMs = 600000;  // a bound that only catches a hang

struct Settings {
    int idleSeconds = 30;
    int baud = 115200;
    int units = 16;
    double spreadSeconds = 10;
};

Settings ReadSettings(int argc, char** argv) {
    Settings s;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const double value = std::atof(argv[i + 1]);
        if (name == "--idle-seconds") {
            s.idleSeconds = static_cast<int>(value);
        } else if (name == "--baud") {
            s.baud = static_cast<int>(value);
        } else if (name == "--units") {
            s.units = static_cast<int>(value);
        } else if (name == "--spread-seconds") {
            s.spreadSeconds = value;
        }
    }
    return s;
}

// The CPU time the process's main thread has used, in seconds, to the nanosecond: the
// first field of its schedstat. An idle watch has no other thread.
double CpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/schedstat");
    long long nanoseconds = 0;
    stat >> nanoseconds;
    return static_cast<double>(nanoseconds) / 1e9;
}

std::string Watching(const testsupport::ScratchFolder& folder, int units,
                     std::vector<std::string>& args) {
    args = {"--watch", "--json", "--bypass-bootloader-check"};
    for (int i = 0; i < units; ++i) {
        args.insert(args.end(), {"--port", folder.Path() + "/unit" + std::to_string(i)});
    }
    return folder.Path();
}

bool Idle(const Settings& s) {
    testsupport::ScratchFolder folder("zanfer-bench");
    std::vector<std::string> args;
    Watching(folder, 1, args);
    CliProcess watch(args, {"ZANFER_UPDATE_PORTS="});
    if (!watch.Start() || !watch.WaitForError("for units;", kUnitEndsMs)) {
        fprintf(stderr, "the watch did not start\n");
        return false;
    }
    // Past its start-up, the watch only waits.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double before = CpuSeconds(watch.Pid());
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(s.idleSeconds));
    const double used = CpuSeconds(watch.Pid()) - before;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    watch.Signal(SIGINT);
    watch.Wait(kUnitEndsMs);
    const double percent = 100.0 * used / wall;
    printf("idle watch: %.3f s of CPU in %.1f s = %.3f %% of a core (target < %.1f %%): %s\n", used,
           wall, percent, kIdleTargetPercent, percent < kIdleTargetPercent ? "met" : "MISSED");
    return percent < kIdleTargetPercent;
}

// Starts the watch, lets `count` units arrive `spread` seconds apart in all, and returns
// each unit's duration as the watch reported it (empty when the run went wrong).
std::vector<double> Arrivals(const Settings& s, int count, double spreadSeconds) {
    testsupport::ScratchFolder folder("zanfer-bench");
    std::vector<std::string> args;
    Watching(folder, count, args);
    CliProcess watch(args, {"ZANFER_UPDATE_PORTS="});
    if (!watch.Start() || !watch.WaitForError("for units;", kUnitEndsMs)) {
        return {};
    }
    std::vector<std::unique_ptr<SimulatorProcess>> sims;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        const auto due = start + std::chrono::duration<double>(
                                     count > 1 ? spreadSeconds * i / (count - 1) : 0.0);
        std::this_thread::sleep_until(due);
        sims.push_back(std::make_unique<SimulatorProcess>(
            std::vector<std::string>{"--baud", std::to_string(s.baud)}));
        if (!sims.back()->Start()) {
            return {};
        }
        std::error_code error;
        std::filesystem::create_symlink(sims.back()->LinkPath(),
                                        folder.Path() + "/unit" + std::to_string(i), error);
    }
    for (int i = 0; i < count; ++i) {
        if (!watch.WaitForOutput("\"port\":\"unit" + std::to_string(i) + "\"", kUnitEndsMs)) {
            return {};
        }
    }
    watch.Signal(SIGINT);
    const std::string out = watch.Wait(kUnitEndsMs).out;
    std::vector<double> durations;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        nlohmann::json json = nlohmann::json::parse(line, nullptr, false);
        if (!json.is_discarded() && json.contains("duration_seconds") &&
            json.value("result", "") == "programmed") {
            durations.push_back(json["duration_seconds"].get<double>());
        }
    }
    return durations.size() == static_cast<std::size_t>(count) ? durations : std::vector<double>{};
}

bool ManyArrivals(const Settings& s) {
    const std::vector<double> alone = Arrivals(s, 1, 0);
    if (alone.empty()) {
        fprintf(stderr, "one unit alone was not programmed\n");
        return false;
    }
    const std::vector<double> many = Arrivals(s, s.units, s.spreadSeconds);
    if (many.empty()) {
        fprintf(stderr, "not every one of the %d units was programmed\n", s.units);
        return false;
    }
    double worst = 0;
    for (double duration : many) {
        worst = std::max(worst, duration / alone[0]);
    }
    printf(
        "one unit alone: %.2f s; %d units over %.0f s: each within %.3f times of that "
        "(target %.2f): %s\n",
        alone[0], s.units, s.spreadSeconds, worst, kArrivalTargetRatio,
        worst <= kArrivalTargetRatio ? "met" : "MISSED");
    return worst <= kArrivalTargetRatio;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("ZANFER_SIM", ZANFER_SIM_PATH, 0);
    // A bench that cannot go on (no memory, a simulator that would not start) says so and
    // fails, rather than ending without a word.
    try {
        const Settings settings = ReadSettings(argc, argv);
        const bool idle = Idle(settings);
        const bool arrivals = ManyArrivals(settings);
        return idle && arrivals ? 0 : 1;
    } catch (const std::exception& e) {
        fprintf(stderr, "watch bench: %s\n", e.what());
        return 1;
    }
}
