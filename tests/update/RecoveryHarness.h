#pragma once
// Interrupted updates and their repair, against the simulated instrument: an update is
// cut at some point (the power fails, the cable is pulled, the user cancels, or the
// resident boot loader's watchdog restarts the unit), the unit is switched off and on,
// and a second, untouched update must leave it running the carried firmware. Shared by
// the recovery tests and the long recovery loop under bench/.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/Event.h"
#include "sim/Options.h"
#include "sim/SimulatedInstrument.h"
#include "tests/support/ScratchFolder.h"

namespace recovery {

// What one update run of the whole sequence on one port came to.
struct RunResult {
    uint32_t outcome = 0;
    bool alreadyCurrent = false;  // the unit already ran the carried build
    std::vector<std::string> messages;
    // Programmed, or found already running the carried build: what the command line
    // counts as success (exit status 0).
    bool Succeeded() const { return outcome == 0 || alreadyCurrent; }
};

// Runs the update sequence on one port, as the front ends do: the carried image, the
// boot-loader check first unless bypassed. With cancelAtPercent of 0 or more the run is
// cancelled, as a user would, once its progress has reached that figure.
RunResult UpdatePort(const std::string& devicePath, bool bypassBootloaderCheck = false,
                     int cancelAtPercent = -1);

// The carried image as flash must hold it after an update: the image's bytes with the
// vector checksum that the programmer patches in.
const std::vector<uint8_t>& CarriedImage();
// True when flash begins with the carried image.
bool FlashHoldsCarriedImage(const std::vector<uint8_t>& flash);
// The version and build that the unit's running firmware reports, read as the sequence
// reads them; empty when nothing answers.
std::pair<std::string, std::string> ReportedVersionAndBuild(const std::string& devicePath);

enum class Cut {
    PowerLoss,  // the unit loses power after `at` bytes received; then a power cycle
    CablePull,  // the line is cut after `at` bytes; the unit is restarted on its flash
    Cancel,     // the user cancels once `at` percent of the image has gone out
    Watchdog,   // the resident boot loader's watchdog fires `at` ms into the transfer
};
const char* CutName(Cut cut);

struct CutPlan {
    Cut kind = Cut::PowerLoss;
    long at = 0;
};

// A simulated unit that runs older firmware and keeps its flash in a folder of its own,
// so that it can be stopped and started again on the same flash like a real unit.
class Unit {
public:
    explicit Unit(sim::Options options = OldUnit());
    ~Unit();
    Unit(const Unit&) = delete;
    Unit& operator=(const Unit&) = delete;

    // A unit with the simulator's factory program (an older build) and no faults.
    static sim::Options OldUnit();

    // Starts (or starts again) the simulator on the unit's flash with these faults and
    // options; false with Error() when it did not start.
    bool Start(const sim::Options& options);
    void Stop();
    void PowerCycle() { m_sim->PowerCycle(); }
    sim::Instrument& Sim() { return *m_sim; }
    const std::string& Error() const { return m_error; }
    const sim::Options& BaseOptions() const { return m_base; }

private:
    sim::Options m_base;
    testsupport::ScratchFolder m_folder;  // the flash file and its program note
    std::unique_ptr<sim::Instrument> m_sim;
    std::string m_error;
};

// The record of one uninterrupted update of an old unit: where a cut can aim.
std::vector<sim::Event> ReferenceRecord(const sim::Options& unitOptions = Unit::OldUnit());
// The received-byte count ("rx") of the first (or last) event of a type whose field
// `field` has the value; -1 when there is none.
long RxOfFirst(const std::vector<sim::Event>& record, const std::string& type,
               const std::string& field, long long value);
long RxOfLast(const std::vector<sim::Event>& record, const std::string& type,
              const std::string& field, long long value);
long RxOfCommand(const std::vector<sim::Event>& record, const std::string& text);

// What became of one interrupted update.
struct Repair {
    RunResult cut;     // the interrupted run
    RunResult repair;  // the second run
    bool flashHoldsImage = false;
    std::pair<std::string, std::string> reported;  // version and build afterwards
    bool Repaired() const;
    std::string Describe() const;
};

// Cuts an update of a fresh old unit as planned, switches the unit off and on, runs the
// update again and looks at the result.
Repair InterruptAndRepair(const CutPlan& plan, const sim::Options& unitOptions = Unit::OldUnit());

}  // namespace recovery
