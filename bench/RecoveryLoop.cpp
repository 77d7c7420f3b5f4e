// The long recovery loop: cuts updates of simulated units at random points, switches
// each unit off and on, runs the update again, and counts the units repaired. Every
// kind of cut is drawn: a power loss or a pulled cable after a random number of bytes
// received (anywhere in the run: the boot-loader check, the identification, the
// switch-over, every programming phase, the Go), a cancel at a random progress figure,
// and the resident boot loader's watchdog firing at a random time of the transfer.
//
// Usage: recovery_loop [--runs N] [--seed S]   (defaults: 50 runs, a seed from the
// clock). The seed is printed, so a run can be repeated. Exit status 0 when every unit
// was repaired.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "tests/update/RecoveryHarness.h"

namespace {

constexpr int kDefaultRuns = 50;
// A cancel is drawn from the whole progress range.
constexpr int kMaxCancelPercent = 99;
// The watchdog fires between the handover and the end of an unpaced transfer (about
// half a second after the 200 ms handover wait), or a little later.
constexpr long kMinWatchdogMs = 20;
constexpr long kMaxWatchdogMs = 1500;

struct Arguments {
    int runs = kDefaultRuns;
    unsigned long seed = 0;
    bool seedGiven = false;
};

bool Parse(int argc, char** argv, Arguments& arguments) {
    for (int i = 1; i < argc; ++i) {
        bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--runs") == 0 && hasValue) {
            arguments.runs = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--seed") == 0 && hasValue) {
            arguments.seed = std::strtoul(argv[++i], nullptr, 10);
            arguments.seedGiven = true;
        } else {
            return false;
        }
    }
    return arguments.runs > 0;
}

recovery::CutPlan Draw(std::mt19937& random, long bytesInRun) {
    std::uniform_int_distribution<int> kind(0, 3);
    recovery::CutPlan plan;
    plan.kind = static_cast<recovery::Cut>(kind(random));
    switch (plan.kind) {
        case recovery::Cut::PowerLoss:
        case recovery::Cut::CablePull:
            plan.at = std::uniform_int_distribution<long>(1, bytesInRun)(random);
            break;
        case recovery::Cut::Cancel:
            plan.at = std::uniform_int_distribution<long>(0, kMaxCancelPercent)(random);
            break;
        case recovery::Cut::Watchdog:
            plan.at = std::uniform_int_distribution<long>(kMinWatchdogMs, kMaxWatchdogMs)(random);
            break;
    }
    return plan;
}

const char* Unit(recovery::Cut kind) {
    switch (kind) {
        case recovery::Cut::Cancel:
            return "%";
        case recovery::Cut::Watchdog:
            return " ms";
        case recovery::Cut::PowerLoss:
        case recovery::Cut::CablePull:
            break;
    }
    return " bytes";
}

long BytesInRun(const std::vector<sim::Event>& record) {
    long bytes = 0;
    for (const auto& event : record) {
        bytes = std::max(bytes, static_cast<long>(event.Number("rx", 0)));
    }
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments arguments;
    if (!Parse(argc, argv, arguments)) {
        std::fprintf(stderr, "usage: recovery_loop [--runs N] [--seed S]\n");
        return 2;
    }
    if (!arguments.seedGiven) {
        arguments.seed = static_cast<unsigned long>(
            std::chrono::steady_clock::now().time_since_epoch().count() & 0xFFFFFFFF);
    }
    std::printf("seed %lu, %d runs\n", arguments.seed, arguments.runs);
    std::vector<sim::Event> reference = recovery::ReferenceRecord();
    long bytesInRun = BytesInRun(reference);
    if (bytesInRun <= 0) {
        std::printf("the uninterrupted reference update failed\n");
        return 1;
    }
    std::printf("an uninterrupted update takes %ld bytes from the host\n", bytesInRun);
    std::mt19937 random(arguments.seed);
    int repaired = 0;
    for (int run = 1; run <= arguments.runs; ++run) {
        recovery::CutPlan plan = Draw(random, bytesInRun);
        recovery::Repair result = recovery::InterruptAndRepair(plan);
        bool ok = result.Repaired();
        repaired += ok ? 1 : 0;
        std::printf("%3d: %-10s at %7ld%-6s cut run %5u -> %s\n", run, recovery::CutName(plan.kind),
                    plan.at, Unit(plan.kind), result.cut.outcome,
                    ok ? "repaired" : ("NOT repaired: " + result.Describe()).c_str());
        std::fflush(stdout);
    }
    std::printf("%d/%d repaired (seed %lu)\n", repaired, arguments.runs, arguments.seed);
    return repaired == arguments.runs ? 0 : 1;
}
