#include "update/UpdateSequence.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <span>
#include <utility>

#include "isp/IspHexWriter.h"
#include "isp/IspProgrammer.h"
#include "isp/IspTiming.h"
#include "link/LinkTiming.h"
#include "platform/FileIo.h"
#include "trust/Crypto.h"
#include "update/BuiltInFirmware.h"

namespace {

// The discovery tries the one rate of the instrument's command interface.
constexpr int kDiscoveryBauds[] = {kInstrumentBaud};

constexpr const char* kPortInUseMessage =
    "Unable to open the COM port for communications. This can be caused by another "
    "application using the COM port. Close any programs that might be using the port and "
    "try again.";
constexpr const char* kNoCommunicationMessage =
    "Unable to communicate with the instrument. Check your cables and COM port settings and "
    "try again.";

std::string FormatV(const char* format, va_list args) {
    va_list measure;
    va_copy(measure, args);
    int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length <= 0) {
        return {};
    }
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

std::string HexAddress(uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", address);
    return text;
}

}  // namespace

// One port's image file and the sequence's flags for it. The extracted file is removed
// when the port's sequence ends, on every path out of it, exceptions included.
struct UpdateSequence::PortRun {
    const platform::PortInfo& port;
    std::string imagePath;
    std::string imageFailure;  // why no image file could be made, where the system says
    bool ownsImage = false;
    bool portFailed = false;

    explicit PortRun(const platform::PortInfo& p) : port(p) {}
    PortRun(const PortRun&) = delete;
    PortRun& operator=(const PortRun&) = delete;
    ~PortRun() {
        if (ownsImage) {
            std::error_code ignored;  // a file left in the temporary folder harms nothing
            platform::RemoveFile(imagePath, ignored);
        }
    }
    const char* Name() const { return port.name.c_str(); }
};

BuildRule BuildRuleOf(const FirmwareSource& firmware, bool force) {
    BuildRule rule;
    rule.force = force;
    if (firmware.hexFilePath.empty()) {
        rule.firmwareBuild = FIRMWARE_BUILD;  // the built-in image has its own
    } else {
        rule.firmwareBuild = firmware.build;
        rule.checkBuild = firmware.checkBuild;
    }
    return rule;
}

// What the discovery does, told to the user as it happens: the status line at each step,
// the report's identity, and the verdict's message while the link is still open.
class UpdateSequence::DiscoveryFollower : public DiscoverySteps {
public:
    DiscoveryFollower(UpdateSequence& sequence, const PortRun& run)
        : m_sequence(sequence), m_run(run) {}

    void Opened() override {
        m_sequence.SetStatus("Connected to %s, doing discovery", m_run.Name());
    }
    void NotIdentified() override {
        m_sequence.SetStatus("Connected to %s, no instrument found", m_run.Name());
        m_sequence.ReportMessage("No instrument found on %s.", m_run.Name());
    }
    void Identified(const InstrumentIdentity& identity) override {
        PortReport& report = m_sequence.m_reports.back();
        report.identified = true;
        report.serialNumber = identity.serialNumber;
        report.model = identity.model;
        report.versionBefore = identity.version;
        report.buildBefore = identity.build;
    }
    void Judged(const InstrumentIdentity& identity, const InstrumentVerdict& verdict) override {
        m_sequence.ReportVerdict(verdict, identity.serialNumber, m_run);
    }

private:
    UpdateSequence& m_sequence;
    const PortRun& m_run;
};

UpdateSequence::UpdateSequence(RunState& state, UpdateOptions& options, UpdateUi& ui)
    : m_state(state), m_options(options), m_ui(ui), m_linkMessages(ui) {}

void UpdateSequence::SetPorts(std::vector<platform::PortInfo> listed, int selectedNumber) {
    m_ports = std::move(listed);
    m_selectedNumber = selectedNumber;
}

void UpdateSequence::SetFirmware(FirmwareSource firmware) {
    m_firmware = std::move(firmware);
}

void UpdateSequence::SetTempFolder(std::string folder) {
    m_tempFolder = std::move(folder);
}

void UpdateSequence::SetTrace(IspTrace trace, bool tagWithPort) {
    m_trace = std::move(trace);
    m_tagTrace = tagWithPort;
}

void UpdateSequence::SetHistory(std::shared_ptr<History> history) {
    m_history = std::move(history);
}

void UpdateSequence::SetFlashWork(FlashWork work) {
    m_flash = std::move(work);
}

void UpdateSequence::UpdateWorker(UpdateSequence* sequence) {
    sequence->m_state.workerRunning = true;
    try {
        sequence->RunUpdate();
    } catch (...) {
        sequence->StoppedUnexpectedly();
    }
    sequence->m_state.workerRunning = false;
}

// The run is over: the user is told, the outcome leads to the retry prompt, and busy
// goes false after the last message, as it does at the end of a normal run.
void UpdateSequence::StoppedUnexpectedly() noexcept {
    m_state.outcome = Outcome::StoppedUnexpectedly();
    try {
        ReportMessage("The update process stopped unexpectedly.");
    } catch (...) {
        // The front end could not show it either; the outcome still tells.
    }
    m_state.busy = false;
}

Outcome UpdateSequence::RunUpdate() {
    m_state.results.clear();
    m_reports.clear();
    SetStatus("%s", "");
    m_state.autoMode = m_selectedNumber == 0;
    if (m_state.autoMode) {
        for (const platform::PortInfo& port : m_ports) {
            m_state.outcome = UpdateOnPort(port);
            if (m_state.cancelRequested) {
                break;
            }
        }
    } else {
        const platform::PortInfo* selected = platform::FindPortNumber(m_ports, m_selectedNumber);
        if (selected != nullptr) {
            m_state.outcome = UpdateOnPort(*selected);
        } else {
            // The front end chose a port it did not list: nothing to update.
            ReportMessage("No port %d in the list.", m_selectedNumber);
            m_state.outcome = Outcome::ReportedAs(OutcomeKind::PortNotListed);
        }
    }
    m_state.busy = false;
    return m_state.outcome;
}

Outcome UpdateSequence::UpdateOnPort(const platform::PortInfo& port) {
    const auto started = std::chrono::steady_clock::now();
    m_reports.push_back(PortReport{});
    m_reports.back().port = port;
    // Stays so when an exception ends the port's sequence: the report must not read ok.
    m_reports.back().outcome = Outcome::StoppedUnexpectedly();
    m_state.progressPercent = 0;
    m_state.outcome = Outcome::Success();

    Outcome outcome = SequenceOnPort(port);

    m_state.outcome = outcome;
    PortReport& report = m_reports.back();
    report.outcome = outcome;
    report.durationSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    Record(report);
    m_ui.PortFinished(report);
    return outcome;
}

Outcome UpdateSequence::SequenceOnPort(const platform::PortInfo& port) {
    PortRun run(port);
    m_reports.back().readOnly = !m_flash.readPath.empty();
    // A read needs no image.
    if (!m_reports.back().readOnly && !PrepareImage(run)) {
        ReportMessage("Unable to prepare firmware image for downloading.%s",
                      run.imageFailure.c_str());
        return Outcome::ReportedAs(OutcomeKind::ImageUnreadable);
    }
    SetStatus("Connecting to %s", run.Name());

    Outcome outcome = BootLoaderCheck(run);
    if (outcome.IsPortFailure()) {
        run.portFailed = true;
    } else if (outcome.kind == OutcomeKind::NoSync) {
        outcome = DiscoverAndProgram(run);
    }
    if (run.portFailed) {
        ReportMessage("%s", kPortInUseMessage);
        outcome = outcome.AsReported();
    }
    return outcome;  // the image file goes with run
}

bool UpdateSequence::PrepareImage(PortRun& run) {
    if (!m_firmware.hexFilePath.empty()) {
        run.imagePath = m_firmware.hexFilePath;
        return true;
    }
    const std::string folder = m_tempFolder.empty() ? platform::TempFolder() : m_tempFolder;
    std::error_code error;
    run.ownsImage = ExtractResourceToTempFile(kFirmwareResourceId, kFirmwareResourceType,
                                              run.imagePath, folder, error);
    if (error) {
        // The folder is named: $TMPDIR (or TMP on Windows) may point where the user did
        // not expect.
        run.imageFailure = " No file could be made in the folder for temporary files, " + folder +
                           ": " + error.message() + ".";
    }
    return run.ownsImage;
}

// Offers the image to a boot loader that may already be waiting on the port; NoSync when
// none answered (or the check is bypassed), so that the running instrument is looked
// for next.
Outcome UpdateSequence::BootLoaderCheck(PortRun& run) {
    if (m_state.cancelRequested) {
        ReportMessage("Cancelled.");
        return Outcome::Cancelled().AsReported();
    }
    if (m_options.bypassBootloaderCheck) {
        return Outcome::NoSync();
    }
    if (!m_flash.readPath.empty()) {
        SetStatus("Connecting to %s, reading flash via bootloader", run.Name());
        Outcome outcome = ReadFlash(run, 0);
        if (outcome.IsOk()) {
            ReportMessage("Flash of the instrument on %s read through bootloader into %s.",
                          run.Name(), m_flash.readPath.c_str());
        }
        return outcome;
    }
    SetStatus("Connecting to %s, update via bootloader", run.Name());
    Outcome outcome = Program(run, 0);
    if (outcome.IsOk()) {
        ReportMessage("Instrument on %s successfully loaded current version through bootloader.",
                      run.Name());
    }
    return outcome;
}

// The discovery at each rate of the instrument's command interface until an instrument
// identifies itself, then the programming of one that is to be updated.
Outcome UpdateSequence::DiscoverAndProgram(PortRun& run) {
    DiscoveryResult found;
    int discoveryBaud = 0;
    for (int baud : kDiscoveryBauds) {
        if (m_state.cancelRequested) {
            ReportMessage("Cancelled.");
            return Outcome::Cancelled().AsReported();
        }
        found = Discover(run, baud);
        if (!found.opened) {
            ReportMessage("Unable to open %s.", run.Name());
            // Busy or denied as the programmer's own open would tell it.
            run.portFailed = true;
            return Outcome::PortFailed(found.openError);
        }
        if (found.identified) {
            discoveryBaud = baud;
            break;
        }
    }
    if (discoveryBaud == 0) {
        ReportMessage("%s", kNoCommunicationMessage);
        return Outcome::ReportedAs(OutcomeKind::NoInstrument);
    }
    if (found.verdict.kind != OutcomeKind::Ok) {
        return Outcome::ReportedAs(found.verdict.kind);  // its message came with the verdict
    }
    // The link is closed: the programmer opens the same port itself.
    const InstrumentIdentity& unit = found.identity;
    if (!m_flash.readPath.empty()) {
        SetStatus("Connected to %s, reading flash", run.Name());
        Outcome outcome = ReadFlash(run, discoveryBaud);
        if (outcome.IsOk()) {
            ReportMessage("Flash of %s on %s read into %s.", unit.serialNumber.c_str(), run.Name(),
                          m_flash.readPath.c_str());
        } else {
            ReportMessage("Reading the flash of %s on %s failed.", unit.serialNumber.c_str(),
                          run.Name());
        }
        return outcome;
    }
    SetStatus("Connected to %s, updating firmware", run.Name());
    Outcome outcome = Program(run, discoveryBaud);
    if (outcome.IsOk()) {
        ReportMessage("%s on %s successfully upgraded from %s to current version.",
                      unit.serialNumber.c_str(), run.Name(), unit.version.c_str());
    } else {
        ReportMessage("Firmware update for %s on %s failed.", unit.serialNumber.c_str(),
                      run.Name());
    }
    return outcome;
}

DiscoveryResult UpdateSequence::Discover(const PortRun& run, int baud) {
    DiscoveryFollower follower(*this, run);
    BuildRule rule = BuildRuleOf(m_firmware, false);
    rule.forceSwitch = &m_options.forceUpdate;
    if (!m_flash.readPath.empty()) {
        // Nothing is written, so no build makes a read pointless.
        rule.force = true;
        rule.forceSwitch = nullptr;
    }
    return DiscoverInstrument(run.port.devicePath, baud, rule, &follower, &m_linkMessages);
}

// Other families, other models and other flash layouts get their message and no update;
// a unit that already runs this build, or a newer one, is told so and left alone.
void UpdateSequence::ReportVerdict(const InstrumentVerdict& verdict,
                                   const std::string& serialNumber, const PortRun& run) {
    if (!verdict.accepted) {
        ReportMessage("%s", verdict.rejection.c_str());
    } else if (verdict.kind == OutcomeKind::AlreadyCurrent) {
        ReportMessage("%s on %s already running latest firmware of firmware.", serialNumber.c_str(),
                      run.Name());
    } else if (verdict.kind == OutcomeKind::NewerBuild) {
        ReportMessage("%s on %s is running a new verison of firmware.", serialNumber.c_str(),
                      run.Name());
    }
    const bool leftAlone =
        verdict.kind == OutcomeKind::AlreadyCurrent || verdict.kind == OutcomeKind::NewerBuild;
    if (leftAlone && !m_flash.backupPath.empty()) {
        Notice("No backup was written to " + m_flash.backupPath +
               ": nothing was erased, the unit was left as it was.");
    }
}

// What every call of the programmer is given: the trace, the line mode, and the words
// about the line mode, told once while the run goes on.
IspRunOptions UpdateSequence::RunOptions(const PortRun& run) {
    IspRunOptions options;
    options.trace = m_trace;
    if (m_tagTrace) {
        options.trace.portTag = run.port.name;
    }
    // A trace dump that the front end did not place goes to the run's own folder.
    if (options.trace.debugImagePath.empty() && !m_tempFolder.empty()) {
        options.trace.debugImagePath = m_tempFolder + "/debugout.bin";
    }
    options.lineMode = m_options.lineMode.load();
    options.streamHint = m_options.streamHint;
    // Told once, while the run goes on: a message box would hold the transfer up.
    options.onLineModeNote = [this](const std::string& note) { Notice(note); };
    return options;
}

void UpdateSequence::TakeRunReport(const IspRunReport& found, const Outcome& outcome) {
    PortReport& report = m_reports.back();
    report.reachedBootLoader = report.reachedBootLoader || found.synchronized;
    if (outcome.IsOk()) {
        report.restartInSeconds = found.restartInSeconds;
    }
    if (found.lineModeChosen) {
        report.transferMode = found.streamed ? "streamed" : "stop-and-wait";
    }
    if (found.linkLatencyMs >= 0) {
        report.linkLatencyMs = found.linkLatencyMs;
        report.lineModeNote = found.lineModeNote;
    }
}

Outcome UpdateSequence::Program(const PortRun& run, int resetBaud) {
    IspRunOptions options = RunOptions(run);
    IspRunReport found;
    options.report = &found;
    options.verify = m_flash.verify;
    if (!m_flash.backupPath.empty()) {
        options.backup = [this](const IspFlashImage& flash) {
            return SaveFlash(m_flash.backupPath, flash);
        };
    }
    Outcome outcome = IspProgramFile(run.port.devicePath, resetBaud, kIspBaud, run.imagePath,
                                     m_state.progressPercent, m_state.cancelRequested, options);
    m_reports.back().programmed = outcome.IsOk();
    TakeRunReport(found, outcome);
    // Where the code alone would leave the user guessing (an image too large for the
    // unit), the words come first; the code still follows in the retry prompt.
    if (std::string explanation = OutcomeExplanation(outcome); !explanation.empty()) {
        ReportMessage("%s", explanation.c_str());
    }
    return outcome;
}

Outcome UpdateSequence::ReadFlash(const PortRun& run, int resetBaud) {
    IspRunOptions options = RunOptions(run);
    IspRunReport found;
    options.report = &found;
    IspFlashImage flash;
    Outcome outcome =
        IspReadFlash(run.port.devicePath, resetBaud, kIspBaud, m_flash.readSize, flash,
                     m_state.progressPercent, m_state.cancelRequested, options);
    TakeRunReport(found, outcome);
    if (outcome.IsOk()) {
        // A file that fails now has said why itself; there is no backup to speak of.
        return SaveFlash(m_flash.readPath, flash);
    }
    if (std::string explanation = OutcomeExplanation(outcome); !explanation.empty()) {
        ReportMessage("%s", explanation.c_str());
    }
    return outcome;
}

// The flash as Intel HEX, written whole or not at all; the report keeps what was saved.
// The bytes the chip shows in place of the unit's own (its boot block's vectors) are left
// out: written, they would read as the unit's vectors, and programmed back they would
// start the unit into code that is not its own.
Outcome UpdateSequence::SaveFlash(const std::string& path, const IspFlashImage& flash) {
    const std::size_t shown = std::min<std::size_t>(flash.remappedBytes, flash.bytes.size());
    const uint32_t address = flash.address + static_cast<uint32_t>(shown);
    const std::string text =
        IspFormatHex(address, std::span<const uint8_t>(flash.bytes).subspan(shown));
    std::error_code error;
    if (!platform::WriteFileWhole(path, text, error)) {
        ReportMessage("The flash could not be written to %s: %s.", path.c_str(),
                      error.message().c_str());
        return Outcome::BackupFailed(error);
    }
    if (shown > 0) {
        Notice("The first " + std::to_string(shown) +
               " bytes of the flash, the interrupt vectors, cannot be read through the boot "
               "loader, which shows its own there: " +
               path + " holds the flash from " + HexAddress(address) + " on.");
    }
    SavedFlash& saved = m_reports.back().saved;
    saved.path = path;
    saved.address = address;
    saved.bytes = flash.bytes.size() - shown;
    saved.fileBytes = text.size();
    saved.sha256 = trust::Sha256Hex(text);
    return Outcome::Success();
}

void UpdateSequence::ReportMessage(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatV(format, args);
    va_end(args);
    m_state.SetStatusText(text);
    m_ui.StatusChanged(text);
    m_state.results.push_back(text);
    if (!m_reports.empty()) {
        m_reports.back().messages.push_back(text);
    }
    m_ui.MessageReported(text);
    // In auto mode the messages are only collected; the front end shows them at the end.
    if (!m_state.autoMode) {
        m_ui.ShowMessage(text);
    }
}

// A message for the user that needs no answer and holds nothing up: the status line,
// the port's report and the front end's record of messages, but no box.
void UpdateSequence::Notice(const std::string& text) {
    m_state.SetStatusText(text);
    m_ui.StatusChanged(text);
    if (!m_reports.empty()) {
        m_reports.back().messages.push_back(text);
    }
    m_ui.MessageReported(text);
}

// A history that cannot be written does not stop an update: the user is told once, as
// every message is (a dialog's box, or its summary in auto mode), and the port's report
// keeps the words.
void UpdateSequence::Record(const PortReport& report) {
    // A read changes nothing on the unit: the history is of what was done to it.
    if (!m_history || !ReachedUnit(report) || report.readOnly) {
        return;
    }
    std::string tell;
    if (!m_history->Append(m_history->RecordOf(report), tell) && !tell.empty()) {
        ReportMessage("%s", tell.c_str());
    }
}

void UpdateSequence::SetStatus(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatV(format, args);
    va_end(args);
    m_state.SetStatusText(text);
    m_ui.StatusChanged(text);
    m_ui.StepStatus(text);
}
