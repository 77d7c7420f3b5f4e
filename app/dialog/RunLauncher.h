#pragma once
// Starting a run on a worker thread, kept apart from the dialog: the program uses the
// update sequence, the tests a scripted run that ends in whatever way they need.

#include <functional>
#include <memory>
#include <vector>

#include "platform/PortCatalog.h"
#include "update/RunState.h"
#include "update/UpdateOptions.h"
#include "update/UpdateUi.h"

class RunLauncher {
public:
    virtual ~RunLauncher() = default;
    // Starts one worker thread over the listed ports (the entries after "<Auto>") with
    // the chosen port's number, 0 for "<Auto>". False when no thread could be started.
    // The worker clears busy in the run state as its last step.
    virtual bool Start(const std::vector<platform::PortInfo>& listed, int selectedNumber) = 0;
    // True while the worker thread runs, which may be a moment longer than busy.
    virtual bool WorkerRunning() const = 0;
};

using RunLauncherFactory =
    std::function<std::unique_ptr<RunLauncher>(RunState&, UpdateOptions&, UpdateUi&)>;

// The real run: UpdateSequence::UpdateWorker on its own thread.
std::unique_ptr<RunLauncher> MakeSequenceLauncher(RunState& state, UpdateOptions& options,
                                                  UpdateUi& ui);
