#pragma once
// The update run: one port, or every listed port in auto mode. For each port the
// built-in image (or another one) is offered to a waiting boot loader first, then the
// running instrument is identified, checked and switched into its boot loader.

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "isp/IspProgrammer.h"
#include "isp/IspTrace.h"
#include "link/MessageSink.h"
#include "platform/PortCatalog.h"
#include "trust/ImageTrust.h"
#include "update/Discovery.h"
#include "update/History.h"
#include "update/RunState.h"
#include "update/UpdateOptions.h"
#include "update/UpdateUi.h"

// What a run does with a unit's flash besides programming it, or instead of it.
struct FlashWork {
    // Not empty: the run reads the unit's flash into this file, as Intel HEX, and
    // programs nothing; readSize bytes from the flash's start, 0 for the part's whole
    // flash. The unit is reached as an update reaches it, whatever build it runs.
    std::string readPath;
    uint32_t readSize = 0;
    // Not empty: an update first saves what it will erase to this file; when that
    // fails, nothing is erased.
    std::string backupPath;
    bool verify = false;  // the image is read back and compared before the final Go
};

// A unit's flash as the run saved it to a file (the read, or the backup).
struct SavedFlash {
    std::string path;  // empty: nothing was saved
    uint32_t address = 0;
    uint64_t bytes = 0;      // flash bytes the file holds
    uint64_t fileBytes = 0;  // the file's own size
    std::string sha256;      // of the file, as it lies on the disk
};

// What one port's sequence found and did, for front ends that report per port.
struct PortReport {
    platform::PortInfo port;
    std::string serialNumber;  // replies of the identification, empty when not identified
    std::string model;
    std::string versionBefore;
    std::string buildBefore;
    // How the port's sequence ended; an exception that ends it leaves StoppedUnexpectedly.
    Outcome outcome;
    std::vector<std::string> messages;  // what ReportMessage said for this port, in order
    bool programmed = false;            // a programming call (either of the two) succeeded
    // The running instrument identified itself: the port holds a unit, whatever became
    // of it afterwards.
    bool identified = false;
    double durationSeconds = 0;
    // What the programmer measured of the link: how long it holds an answer back beyond
    // its wire time (negative: not measured), and its words about the transfer's mode.
    double linkLatencyMs = -1;
    std::string lineModeNote;
    // A boot loader answered either programming call's synchronisation.
    bool reachedBootLoader = false;
    std::string transferMode;  // "streamed" or "stop-and-wait"; empty: never chosen
    // A unit programmed through its resident boot loader answers nothing until that boot
    // loader's watchdog restarts it: the whole seconds until then, as the programming
    // ended. -1: the new code started at once (or nothing was programmed).
    int64_t restartInSeconds = -1;
    bool readOnly = false;  // the run read the flash and programmed nothing (FlashWork)
    SavedFlash saved;       // the flash the run saved, read or backed up
};

// The firmware that a run installs: the built-in image unless a front end supplies
// another Intel HEX file. With an empty path the built-in image is used with its own
// build, FIRMWARE_BUILD; build and checkBuild then count for nothing. A supplied file
// is used where it is and never deleted.
struct FirmwareSource {
    std::string hexFilePath;  // empty: extract the built-in image for every port
    int build = 0;            // build number compared with the unit's build
    bool checkBuild = true;   // false: no build number is known, the build test is skipped
    // What the image's signature said (who signed it, or why it was let through), for
    // the reports and the history.
    trust::ImageTrust trust{};
};

class UpdateSequence {
    // The link's messages go to the user through the sequence's interface.
    class LinkMessages : public MessageSink {
    public:
        explicit LinkMessages(UpdateUi& ui) : m_ui(ui) {}
        void ShowMessage(const std::string& text) override { m_ui.ShowMessage(text); }

    private:
        UpdateUi& m_ui;
    };

public:
    UpdateSequence(RunState& state, UpdateOptions& options, UpdateUi& ui);

    // The port list as the front end shows it: the entries after "<Auto>", and the
    // chosen port's number (0 for "<Auto>"). Read at the start of each run.
    void SetPorts(std::vector<platform::PortInfo> listed, int selectedNumber);
    void SetFirmware(FirmwareSource firmware);
    // Folder for the extracted image files; empty (the default): the user's temp folder.
    void SetTempFolder(std::string folder);
    // The ISP debug output of this sequence's programming runs: its sink and floor (the
    // default sends it to platform::DebugOutput, as the dialog has it). With tagWithPort
    // every line of a run's trace begins with the port's name.
    void SetTrace(IspTrace trace, bool tagWithPort = false);
    // The history that every port's update which reached a unit is recorded to; null
    // (the default): none. Ports that run at once may share one.
    void SetHistory(std::shared_ptr<History> history);
    // What the runs do with the units' flash beyond programming it (by default nothing).
    void SetFlashWork(FlashWork work);

    // Thread procedure: sets the run state's workerRunning, runs, clears it; an exception escaping
    // the run still leaves busy and workerRunning false and the outcome set for a retry.
    static void UpdateWorker(UpdateSequence* sequence);
    Outcome RunUpdate();
    Outcome UpdateOnPort(const platform::PortInfo& port);
    void ReportMessage(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // One report per port handled by the last run, in order.
    const std::vector<PortReport>& Reports() const { return m_reports; }

private:
    struct PortRun;
    class DiscoveryFollower;
    Outcome SequenceOnPort(const platform::PortInfo& port);
    bool PrepareImage(PortRun& run);
    Outcome BootLoaderCheck(PortRun& run);
    Outcome DiscoverAndProgram(PortRun& run);
    DiscoveryResult Discover(const PortRun& run, int baud);
    void ReportVerdict(const InstrumentVerdict& verdict, const std::string& serialNumber,
                       const PortRun& run);
    Outcome Program(const PortRun& run, int resetBaud);
    Outcome ReadFlash(const PortRun& run, int resetBaud);
    // The programmer's call the run makes: the read, or the programming.
    Outcome Reach(const PortRun& run, int resetBaud);
    IspRunOptions RunOptions(const PortRun& run);
    // What the programmer found out goes into the port's report; the restart it forecast
    // only when its run succeeded.
    void TakeRunReport(const IspRunReport& found, const Outcome& outcome);
    Outcome SaveFlash(const std::string& path, const IspFlashImage& flash);
    void StoppedUnexpectedly() noexcept;
    void SetStatus(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Notice(const std::string& text);
    void Record(const PortReport& report);

    RunState& m_state;
    UpdateOptions& m_options;
    UpdateUi& m_ui;
    LinkMessages m_linkMessages;
    IspTrace m_trace;
    bool m_tagTrace = false;
    std::vector<platform::PortInfo> m_ports;
    int m_selectedNumber = 0;
    FirmwareSource m_firmware;
    std::vector<PortReport> m_reports;
    std::string m_tempFolder;
    std::shared_ptr<History> m_history;
    FlashWork m_flash;
};

// The rule the sequence's build test applies with this firmware.
BuildRule BuildRuleOf(const FirmwareSource& firmware, bool force);
