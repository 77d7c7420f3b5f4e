#pragma once
// One zanfer-update run over ports: the runner of update/ drives the shared update
// sequence (one port after another, or all at once), and this draws what it reports on
// the console.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/cli/Console.h"
#include "app/cli/Progress.h"
#include "isp/IspTrace.h"
#include "platform/PortCatalog.h"
#include "update/PortRunner.h"
#include "update/UpdateOptions.h"
#include "update/UpdateSequence.h"

namespace cli {

struct RunRequest {
    std::vector<platform::PortInfo> catalog;  // the list the sequence sees
    std::vector<int> portNumbers;             // ports to handle in turn; empty: auto mode
    FirmwareSource firmware;
    // The run's private folder, where each port's copy of the built-in image is
    // extracted; nothing is extracted anywhere else.
    std::string tempFolder;
    std::string firmwareVersion;       // what a programmed unit then runs; empty when unknown
    uint64_t imageBytes = 0;           // flat image size, for the bytes-sent figure
    IspTrace trace;                    // the programming runs' debug output (--trace)
    bool parallel = false;             // every port at once, each on a thread of its own
    std::shared_ptr<History> history;  // where each port's update is recorded; null: nowhere
    FlashWork flash;                   // a read instead of the update, a backup, a verify
    // Called on the main thread when a second request to stop ends the process at once,
    // with every port asked for: those that had ended with their results, the others
    // cancelled. Empty: nothing to say then.
    std::function<void(const std::vector<PortResult>& results)> lastWords;
};

// Runs the sequence on each requested port in turn (or in auto mode on every listed
// one), stopping early after a cancel; with parallel on every requested (or listed) port
// at once, a Ctrl-C cancelling them all. The results follow the order of the ports.
// cancelled tells whether Ctrl-C came.
std::vector<PortResult> RunUpdates(const RunRequest& request, UpdateOptions& options,
                                   Console& console, bool& cancelled);

// What a port's result line adds about the flash it saved: " FILE (N bytes of flash,
// SHA-256 ...)" after a read, ", backup FILE (...)" after an update; empty when none.
std::string SavedFlashText(const SavedFlash& saved, UpdateResult result);

// The console's drawing of a runner: each unit's messages, status and progress (in a
// lane of its own where lanes are drawn), its result line as it ends, and the requests
// to stop passed on.
class ConsoleRunnerView : public RunnerView {
public:
    using LastWords = std::function<void(const std::vector<PortResult>& results)>;
    // lanes: every unit writes to the console lane of its number (BeginLanes).
    ConsoleRunnerView(Console& console, uint64_t imageBytes, bool lanes, LastWords lastWords);

    void UnitBegins(int unit, const platform::PortInfo& port) override;
    void UnitEnded(int unit, const PortResult& result) override;
    void UnitNotStarted(int unit, const platform::PortInfo& port,
                        const std::string& reason) override;
    void Message(int unit, const std::string& text) override;
    void Status(int unit, const std::string& text) override;
    void Progress(int unit, int percent) override;
    bool KeepGoing(const PortRunner& runner) override;

protected:
    // The console lane a unit writes to.
    virtual int LaneOf(int unit) const;
    // The port's result as a line of its own, with its reasons when quiet kept them back.
    virtual void ShowResult(const PortResult& result);
    // That line as given: on stdout for a unit that ended well, else on stderr.
    void ShowResultLine(const PortResult& result, const std::string& line);
    Console& m_console;

private:
    struct Meter {
        int unit;
        ProgressMeter meter;
        std::chrono::steady_clock::time_point start;
    };
    std::mutex m_mutex;
    const uint64_t m_imageBytes;
    const bool m_lanes;
    LastWords m_lastWords;
    std::vector<Meter> m_meters;
};

}  // namespace cli
