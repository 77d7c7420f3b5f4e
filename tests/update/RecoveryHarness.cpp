/*
 * Cuts an update of a simulated unit at a planned point, runs the update again and gathers what
 * shows whether the unit recovered. InterruptAndRepair drives this: WithCut turns the plan into
 * simulator options, UpdatePort performs each run on a worker thread, and the flash and the
 * reported version are read afterwards. Byte positions for a cut come from a ReferenceRecord,
 * searched by the Rx functions. A Unit keeps its flash file in its own folder, so a new simulator
 * started on it finds what the cut run left behind.
 */
#include "tests/update/RecoveryHarness.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "isp/IspContext.h"
#include "isp/IspImageFile.h"
#include "link/Instrument.h"
#include "tests/support/ScratchFolder.h"
#include "update/BuiltInFirmware.h"
#include "update/RunState.h"
#include "update/UpdateOptions.h"
#include "update/UpdateSequence.h"
#include "update/UpdateUi.h"

namespace recovery {
namespace {

// Progress can move on between two polls, so a cancel lands at or somewhat after the percentage
// asked for; a longer interval would make the cut less exact.
constexpr auto kCancelPoll = std::chrono::milliseconds(2);
// The carried image's length at 38400 baud gives the resident boot loader a watchdog of
// about 197 s: far more than an unpaced transfer needs. A watchdog cut scales it down
// so that it fires `at` ms into the transfer; the repair runs with the real watchdog.
constexpr double kCarriedImageWatchdogMs = 197000.0;
// Time for the unit to come up in its firmware after a Go or a power cycle.
constexpr int kBootWaitMs = 10000;

// Nobody reads the messages of these runs as they come; they are kept for the report.
class QuietUi : public UpdateUi {
public:
    void ShowMessage(const std::string&) override {}
    void MessageReported(const std::string& text) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.push_back(text);
    }
    // Returns a copy made under the lock, so the list outlives the QuietUi, which is a local of
    // UpdatePort.
    std::vector<std::string> Messages() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_messages;
};

// Returns an empty vector when extraction or loading fails; FlashHoldsCarriedImage then answers
// false.
std::vector<uint8_t> LoadCarriedImage() {
    std::string path;
    if (!ExtractResourceToTempFile(kFirmwareResourceId, kFirmwareResourceType, path)) {
        return {};
    }
    std::atomic<int32_t> progress{0};
    std::atomic<bool> cancel{false};
    IspContext context(progress, cancel);
    IspContextDefaults(context);
    context.hexFilePath = path;
    Outcome loaded = IspLoadImage(context);
    // Deleted before the outcome is looked at, so a failed load leaves no temporary file behind.
    std::filesystem::remove(path);
    if (!loaded.IsOk()) {
        return {};
    }
    std::vector<uint8_t> image(context.image.begin(), context.image.begin() + context.imageSize);
    // The eight vector words add up to zero once the programmer has patched the sixth.
    auto word = [&](size_t at) {
        // Little-endian: bytes 78 56 34 12 give 0x12345678. Each byte is widened to uint32_t
        // first, so that shifting a high byte by 24 stays unsigned.
        return uint32_t{image[at]} | uint32_t{image[at + 1]} << 8 | uint32_t{image[at + 2]} << 16 |
               uint32_t{image[at + 3]} << 24;
    };
    uint32_t sum = 0;
    for (size_t at = 0; at < 32; at += 4) {
        // The word at offset 20 is the one being replaced, so its old value must not count. If the
        // other seven add up to 0x10000001, the checksum is 0xEFFFFFFF, and the two wrap to zero
        // in 32 bits.
        sum += at == 20 ? 0 : word(at);
    }
    uint32_t checksum = 0u - sum;
    for (size_t i = 0; i < 4; ++i) {
        image[20 + i] = static_cast<uint8_t>(checksum >> (8 * i));
    }
    return image;
}

// With `last` set the scan runs on and each match overwrites the one before. Matches at rx 900 and
// 5200 give 900 for the first and 5200 for the last.
long RxOf(const std::vector<sim::Event>& record, const std::string& type, const std::string& field,
          long long value, bool last) {
    long rx = -1;
    for (const auto& event : record) {
        if (event.type == type && event.Number(field) == value) {
            rx = static_cast<long>(event.Number("rx"));
            if (!last) {
                break;
            }
        }
    }
    return rx;
}

// Options of the interrupted run: the unit as given, with the cut's fault.
sim::Options WithCut(sim::Options options, const CutPlan& plan) {
    // Works on its own copy of the options, so the caller's set stays without the cut and can
    // start the unit again for the repair.
    switch (plan.kind) {
        case Cut::PowerLoss:
            options.faults.powerLossAfterBytesReceived = plan.at;
            break;
        case Cut::CablePull:
            options.faults.hangUpAfterBytesReceived = plan.at;
            break;
        case Cut::Watchdog:
            options.residentBootLoader = true;
            // A cut at 500 ms gives 500 / 197000, about 0.0025, which brings the 197 s watchdog
            // down to half a second.
            options.watchdogScale = static_cast<double>(plan.at) / kCarriedImageWatchdogMs;
            break;
        case Cut::Cancel:
            // A cancel needs no simulator fault: it comes from the host side, through UpdatePort's
            // cancelAtPercent.
            break;
    }
    return options;
}

}  // namespace

RunResult UpdatePort(const std::string& devicePath, bool bypassBootloaderCheck,
                     int cancelAtPercent) {
    testsupport::ScratchFolder images("zanfer-recovery");
    RunState state;
    UpdateOptions options;
    options.bypassBootloaderCheck = bypassBootloaderCheck;
    QuietUi ui;
    UpdateSequence sequence(state, options, ui);
    sequence.SetTempFolder(images.Path());
    platform::PortInfo port;
    port.number = 1;
    port.name = "sim1";
    port.devicePath = devicePath;
    sequence.SetPorts({port}, 1);
    // Set before the thread starts. Otherwise the loop below could find busy still false, end at
    // once and never request the cancel.
    state.busy = true;
    std::thread worker(UpdateSequence::UpdateWorker, &sequence);
    while (cancelAtPercent >= 0 && state.busy) {
        if (state.progressPercent >= cancelAtPercent) {
            state.cancelRequested = true;
        }
        std::this_thread::sleep_for(kCancelPoll);
    }
    // The outcome and messages are read only after the join, when the worker can no longer change
    // them. Without a cancel the loop is skipped and this is the whole wait.
    worker.join();
    RunResult result;
    result.outcome = state.outcome.code;
    result.alreadyCurrent = state.outcome.kind == OutcomeKind::AlreadyCurrent;
    result.messages = ui.Messages();
    return result;
}

const std::vector<uint8_t>& CarriedImage() {
    // Loaded at the first call and kept for the rest of the process, a failed load included: the
    // image then stays empty.
    static const std::vector<uint8_t> kImage = LoadCarriedImage();
    return kImage;
}

bool FlashHoldsCarriedImage(const std::vector<uint8_t>& flash) {
    const std::vector<uint8_t>& image = CarriedImage();
    // The empty check matters: std::equal on an empty range is true, so a failed load would match
    // whatever the flash holds. The size check keeps the comparison inside the flash; bytes past
    // the image are ignored.
    return !image.empty() && flash.size() >= image.size() &&
           std::equal(image.begin(), image.end(), flash.begin());
}

std::pair<std::string, std::string> ReportedVersionAndBuild(const std::string& devicePath) {
    CInstrument instrument;
    if (!instrument.OpenDevice(devicePath, 38400, true)) {
        return {};
    }
    return {instrument.m_strVersion, instrument.m_strBuild};
}

const char* CutName(Cut cut) {
    switch (cut) {
        case Cut::PowerLoss:
            return "power loss";
        case Cut::CablePull:
            return "cable pull";
        case Cut::Cancel:
            return "cancel";
        case Cut::Watchdog:
            return "watchdog";
    }
    return "?";
}

// No simulator exists until Start is called; Sim and PowerCycle dereference m_sim, so Start has to
// come first.
Unit::Unit(sim::Options options) : m_base(std::move(options)), m_folder("zanfer-recovery-unit") {}

Unit::~Unit() {
    Stop();
}

sim::Options Unit::OldUnit() {
    return sim::Options{};
}

bool Unit::Start(const sim::Options& options) {
    // The running simulator is stopped before another is started on the same flash file. Any
    // flashPath in the given options is replaced by the unit's own.
    Stop();
    sim::Options withFlash = options;
    withFlash.flashPath = m_folder.Path() + "/flash.bin";
    m_sim = std::make_unique<sim::Instrument>(withFlash);
    if (!m_sim->Start()) {
        m_error = m_sim->LastError();
        return false;
    }
    return true;
}

void Unit::Stop() {
    if (m_sim) {
        // The stopped object stays in m_sim, so Sim still refers to it until the next Start
        // replaces it.
        m_sim->Stop();
    }
}

std::vector<sim::Event> ReferenceRecord(const sim::Options& unitOptions) {
    Unit unit(unitOptions);
    // A failed start or update gives an empty record, which callers must test for before they look
    // up cut points.
    if (!unit.Start(unitOptions) || !UpdatePort(unit.Sim().DevicePath()).Succeeded()) {
        return {};
    }
    return unit.Sim().Events();
}

long RxOfFirst(const std::vector<sim::Event>& record, const std::string& type,
               const std::string& field, long long value) {
    return RxOf(record, type, field, value, false);
}

long RxOfLast(const std::vector<sim::Event>& record, const std::string& type,
              const std::string& field, long long value) {
    return RxOf(record, type, field, value, true);
}

long RxOfCommand(const std::vector<sim::Event>& record, const std::string& text) {
    for (const auto& event : record) {
        if (event.type == "command" && event.Text("text") == text) {
            return static_cast<long>(event.Number("rx"));
        }
    }
    return -1;
}

// All four conditions must hold. The build is compared with its prefix, so build 12 must read
// "B12"; the empty strings of a unit that did not answer can't match.
bool Repair::Repaired() const {
    return repair.Succeeded() && flashHoldsImage && reported.first == FirmwareVersionText() &&
           reported.second == "B" + std::to_string(FIRMWARE_BUILD);
}

std::string Repair::Describe() const {
    std::string text = "cut run: outcome " + std::to_string(cut.outcome) +
                       "; repair run: outcome " + std::to_string(repair.outcome) +
                       (repair.alreadyCurrent ? " (already current)" : "") +
                       "; flash holds the image: " + (flashHoldsImage ? "yes" : "no") +
                       "; the unit reports " + reported.first + " " + reported.second;
    for (const auto& message : repair.messages) {
        text += "\n  repair message: " + message;
    }
    return text;
}

Repair InterruptAndRepair(const CutPlan& plan, const sim::Options& unitOptions) {
    Repair repair;
    Unit unit(unitOptions);
    // An early return leaves flashHoldsImage false, so Repaired is false even though both outcomes
    // still have their default of 0.
    if (!unit.Start(WithCut(unitOptions, plan))) {
        return repair;
    }
    repair.cut = UpdatePort(unit.Sim().DevicePath(), false,
                            plan.kind == Cut::Cancel ? static_cast<int>(plan.at) : -1);
    // Off and on again. A pulled cable, or a watchdog that the repair would meet again,
    // means a unit started anew on the flash it kept; otherwise a power cycle.
    if (plan.kind == Cut::CablePull || plan.kind == Cut::Watchdog) {
        // Started with the plain unitOptions, so the cut's fault or scaled watchdog is gone while
        // the flash file remains.
        if (!unit.Start(unitOptions)) {
            return repair;
        }
    } else {
        unit.PowerCycle();
    }
    repair.repair = UpdatePort(unit.Sim().DevicePath());
    // The unit must be back in its firmware before its version is asked for. The wait's result is
    // not tested; a unit that stays silent shows up in `reported`.
    unit.Sim().WaitForMode(sim::Mode::Firmware, kBootWaitMs);
    repair.flashHoldsImage = FlashHoldsCarriedImage(unit.Sim().Flash());
    repair.reported = ReportedVersionAndBuild(unit.Sim().DevicePath());
    return repair;
}

}  // namespace recovery
