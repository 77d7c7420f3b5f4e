#include "update/UpdateSequence.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "isp/IspProgrammer.h"
#include "isp/IspTiming.h"
#include "link/Instrument.h"
#include "link/LinkTiming.h"
#include "platform/FileIo.h"
#include "update/BuiltInFirmware.h"

namespace {

// The discovery tries the one rate of the instrument's command interface.
constexpr int kDiscoveryBauds[] = {kInstrumentBaud};

// The first two characters of models of the families that have their own updater.
constexpr const char* kOtherFamilies[] = {"71", "72", "73", "74"};
// The first four characters of the one model this updater serves.
constexpr const char* kServedModel = "6800";
// The only flash layout the carried firmware is built for.
constexpr const char* kSupportedFlashType = "1,0,0,0";
// The build reply is read from its second character, for at most this many characters.
constexpr std::size_t kMaxBuildCharacters = 99;

constexpr const char* kPortInUseMessage =
    "Unable to open the COM port for communications. This can be caused by another "
    "application using the COM port. Close any programs that might be using the port and "
    "try again.";
constexpr const char* kOtherFamilyMessage =
    "An Zanfer Instruments controller was detected on this port, but is not supported by "
    "this update program. Please visit the Zanfer Instruments web site and download the "
    "update program specifically for your instrument.";
constexpr const char* kNotDetectedMessage =
    "A 6800 was not detected. Verify that you are proper connected to the instrument, and "
    "that it is one of these instruments. If you continue to have problems, contact the "
    "factory.";
constexpr const char* kUnsupportedFirmwareMessage =
    "Your instrument does not support this firmware. Please visit the Zanfer Instruments web "
    "site and download the update program specifically for your instrument.";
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

std::string ModelRejection(const std::string& model) {
    for (const char* family : kOtherFamilies) {
        if (model.compare(0, 2, family) == 0) {
            return kOtherFamilyMessage;
        }
    }
    if (model.compare(0, 4, kServedModel) != 0) {
        return kNotDetectedMessage;
    }
    return {};
}

bool FlashTypeSupported(const std::string& flashTypeReply) {
    return flashTypeReply == kSupportedFlashType;
}

InstrumentVerdict JudgeInstrument(const std::string& model, const std::string& flashTypeReply,
                                  const std::string& buildReply, int firmwareBuild, bool force) {
    InstrumentVerdict verdict;
    verdict.rejection = ModelRejection(model);
    if (verdict.rejection.empty() && !FlashTypeSupported(flashTypeReply)) {
        verdict.rejection = kUnsupportedFirmwareMessage;
    }
    verdict.accepted = verdict.rejection.empty();
    verdict.build = BuildNumberFromReply(buildReply);
    verdict.wouldProgram = verdict.accepted && (force || verdict.build < firmwareBuild);
    return verdict;
}

int BuildNumberFromReply(const std::string& buildReply) {
    if (buildReply.size() < 2) {
        return 0;
    }
    std::string digits = buildReply.substr(1, kMaxBuildCharacters);
    long long value = std::strtoll(digits.c_str(), nullptr, 10);
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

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
        const platform::PortInfo* selected = nullptr;
        for (const platform::PortInfo& port : m_ports) {
            if (port.number == m_selectedNumber) {
                selected = &port;
            }
        }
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
    m_ui.PortFinished(report);
    return outcome;
}

Outcome UpdateSequence::SequenceOnPort(const platform::PortInfo& port) {
    PortRun run(port);
    if (!PrepareImage(run)) {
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
    run.ownsImage = ExtractResourceToTempFile(FIRMWARE_RESOURCE_ID, FIRMWARE_RESOURCE_TYPE,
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
    SetStatus("Connecting to %s, update via bootloader", run.Name());
    Outcome outcome = Program(run, 0);
    if (outcome.IsOk()) {
        ReportMessage("Instrument on %s successfully loaded current version through bootloader.",
                      run.Name());
    }
    return outcome;
}

Outcome UpdateSequence::DiscoverAndProgram(PortRun& run) {
    Outcome outcome;
    int discoveryBaud = 0;
    CInstrument instrument;
    instrument.SetMessageSink(&m_linkMessages);
    for (int baud : kDiscoveryBauds) {
        if (m_state.cancelRequested) {
            outcome = Outcome::Cancelled().AsReported();
            ReportMessage("Cancelled.");
            break;
        }
        if (!instrument.OpenDevice(run.port.devicePath, baud, false)) {
            ReportMessage("Unable to open %s.", run.Name());
            // Busy or denied as the programmer's own open would tell it.
            outcome = Outcome::PortFailed(instrument.GetOpenError());
            run.portFailed = true;
            break;
        }
        SetStatus("Connected to %s, doing discovery", run.Name());
        if (!instrument.Identify()) {
            SetStatus("Connected to %s, no instrument found", run.Name());
            ReportMessage("No instrument found on %s.", run.Name());
        } else {
            PortReport& report = m_reports.back();
            report.identified = true;
            report.serialNumber = instrument.m_strSerialNumber;
            report.model = instrument.m_strModel;
            report.versionBefore = instrument.m_strVersion;
            report.buildBefore = instrument.m_strBuild;
            outcome = RejectsInstrument(instrument);
            if (!outcome.IsOk()) {
                break;  // the link closes with the instrument object
            }
            outcome = BuildTest(instrument, run.port);
            discoveryBaud = baud;
            instrument.Send("ERR?\r\n");
        }
        instrument.Close();
        if (discoveryBaud != 0) {
            break;
        }
    }
    if (run.portFailed || outcome.reported) {
        return outcome;
    }
    if (discoveryBaud == 0) {
        ReportMessage("%s", kNoCommunicationMessage);
        return Outcome::ReportedAs(OutcomeKind::NoInstrument);
    }
    // The link is closed: the programmer opens the same port itself.
    SetStatus("Connected to %s, updating firmware", run.Name());
    outcome = Program(run, discoveryBaud);
    if (outcome.IsOk()) {
        ReportMessage("%s on %s successfully upgraded from %s to current version.",
                      instrument.m_strSerialNumber.c_str(), run.Name(),
                      instrument.m_strVersion.c_str());
    } else {
        ReportMessage("Firmware update for %s on %s failed.", instrument.m_strSerialNumber.c_str(),
                      run.Name());
    }
    return outcome;
}

// Other families, other models and other flash layouts get a message and no update.
Outcome UpdateSequence::RejectsInstrument(CInstrument& instrument) {
    std::string rejection = ModelRejection(instrument.m_strModel);
    if (!rejection.empty()) {
        ReportMessage("%s", rejection.c_str());
        return Outcome::ReportedAs(OutcomeKind::RejectedModel);
    }
    instrument.Query("\nERR?\n", kInstrumentReplyTimeoutMs);  // clears an error left from before
    if (!FlashTypeSupported(instrument.Query("\nFLASHTYPE?;ERR?\n", kInstrumentReplyTimeoutMs))) {
        ReportMessage("%s", kUnsupportedFirmwareMessage);
        return Outcome::ReportedAs(OutcomeKind::RejectedFlashType);
    }
    return Outcome::Success();
}

// AlreadyCurrent or NewerBuild, both reported, when the unit already runs this build or
// a newer one and no update is forced; Success when it is to be programmed.
Outcome UpdateSequence::BuildTest(const CInstrument& instrument, const platform::PortInfo& port) {
    const bool builtIn = m_firmware.hexFilePath.empty();
    if (m_options.forceUpdate) {
        return Outcome::Success();
    }
    if (!builtIn && !m_firmware.checkBuild) {
        return Outcome::Success();  // a supplied image that names no build: nothing to compare
    }
    const int carried = builtIn ? FIRMWARE_BUILD : m_firmware.build;
    const int build = BuildNumberFromReply(instrument.m_strBuild);
    if (build == carried) {
        ReportMessage("%s on %s already running latest firmware of firmware.",
                      instrument.m_strSerialNumber.c_str(), port.name.c_str());
        return Outcome::ReportedAs(OutcomeKind::AlreadyCurrent);
    }
    if (build > carried) {
        ReportMessage("%s on %s is running a new verison of firmware.",
                      instrument.m_strSerialNumber.c_str(), port.name.c_str());
        return Outcome::ReportedAs(OutcomeKind::NewerBuild);
    }
    return Outcome::Success();
}

Outcome UpdateSequence::Program(const PortRun& run, int resetBaud) {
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
    IspRunReport found;
    options.report = &found;
    // Told once, while the run goes on: a message box would hold the transfer up.
    options.onLineModeNote = [this](const std::string& note) { Notice(note); };
    Outcome outcome = IspProgramFile(run.port.devicePath, resetBaud, kIspBaud, run.imagePath,
                                     m_state.progressPercent, m_state.cancelRequested, options);
    PortReport& report = m_reports.back();
    report.programmed = outcome.IsOk();
    if (found.linkLatencyMs >= 0) {
        report.linkLatencyMs = found.linkLatencyMs;
        report.lineModeNote = found.lineModeNote;
    }
    // Where the code alone would leave the user guessing (an image too large for the
    // unit), the words come first; the code still follows in the retry prompt.
    if (std::string explanation = OutcomeExplanation(outcome); !explanation.empty()) {
        ReportMessage("%s", explanation.c_str());
    }
    return outcome;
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

void UpdateSequence::SetStatus(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatV(format, args);
    va_end(args);
    m_state.SetStatusText(text);
    m_ui.StatusChanged(text);
    m_ui.StepStatus(text);
}
