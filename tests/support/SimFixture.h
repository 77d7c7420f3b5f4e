#pragma once
// A simulated 6800 instrument for one test: either in this process (SimulatedInstrument)
// or as the zanfer-sim program in a child process (SimulatorProcess, for command-line
// tests). Each gets a fresh pseudo-terminal and a temporary folder that holds its flash
// file and its event record; both are removed when the object goes.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim/Event.h"
#include "sim/Options.h"
#include "sim/SimulatedInstrument.h"

namespace testsupport {

// Helpers over a record of events (either kind of simulator). Pointers it returns stay
// valid while the record lives.
class SimRecord {
public:
    explicit SimRecord(std::vector<sim::Event> events) : m_events(std::move(events)) {}
    const std::vector<sim::Event>& All() const { return m_events; }
    std::vector<sim::Event> OfType(const std::string& type) const;
    // Texts of the commands received, in order, in every mode ("?" probes included,
    // data and checksum lines not). Line ends are removed.
    std::vector<std::string> Commands() const;
    // Same, for the commands received in one mode ("firmware", "isp", ...).
    std::vector<std::string> CommandsIn(const std::string& mode) const;
    // The first command event whose text equals text; nullptr when there is none.
    const sim::Event* FindCommand(const std::string& text) const;
    // The summary event; nullptr before the simulator stopped.
    const sim::Event* Summary() const;

private:
    std::vector<sim::Event> m_events;
};

class SimulatedInstrument {
public:
    // Options as given; flashPath and eventsPath, when empty, are put into the fixture's
    // temporary folder.
    explicit SimulatedInstrument(sim::Options options = {});
    ~SimulatedInstrument();  // Stop(), then removes the folder
    SimulatedInstrument(const SimulatedInstrument&) = delete;
    SimulatedInstrument& operator=(const SimulatedInstrument&) = delete;

    // Starts serving; false (with Error()) when the simulator could not start.
    bool Start();
    void Stop();

    const std::string& DevicePath() const { return m_sim->DevicePath(); }
    const std::string& FlashPath() const { return m_options.flashPath; }
    const std::string& EventsPath() const { return m_options.eventsPath; }
    const std::string& Folder() const { return m_folder; }
    const std::string& Error() const { return m_sim->LastError(); }
    sim::Instrument& Sim() { return *m_sim; }

    SimRecord Record() const { return SimRecord(m_sim->Events()); }
    std::vector<std::string> Commands() const { return Record().Commands(); }
    // The flash contents as they are in the flash file.
    std::vector<uint8_t> ReadFlash() const;
    void PowerCycle() { m_sim->PowerCycle(); }
    bool WaitForMode(sim::Mode mode, int timeoutMs) const {
        return m_sim->WaitForMode(mode, timeoutMs);
    }
    // Waits until the record holds at least `count` events of the type.
    bool WaitForEvent(const std::string& type, int timeoutMs, std::size_t count = 1) const;

private:
    std::string m_folder;
    sim::Options m_options;
    std::unique_ptr<sim::Instrument> m_sim;
};

// The zanfer-sim program in a child process, with --link, --flash and --events in its
// own temporary folder plus the arguments given.
class SimulatorProcess {
public:
    explicit SimulatorProcess(std::vector<std::string> arguments = {});
    ~SimulatorProcess();  // Stop(), then removes the folder
    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;

    // Starts the program and waits until its link exists; false when it did not come up.
    bool Start();
    // Asks it to end (SIGTERM) and waits; true when it ended with exit status 0.
    bool Stop();
    // Asks for a simulated power cycle (SIGUSR1).
    void PowerCycle();

    // Path of the program: ZANFER_SIM from the environment, else the one built here.
    static std::string ProgramPath();

    const std::string& LinkPath() const { return m_linkPath; }
    const std::string& FlashPath() const { return m_flashPath; }
    const std::string& EventsPath() const { return m_eventsPath; }
    const std::string& Folder() const { return m_folder; }
    pid_t Pid() const { return m_pid; }
    // The event record as written so far.
    SimRecord Record() const;
    // Waits until the record holds at least `count` events of the type: the sign that the
    // unit was reached, for a test that must act while a run is under way.
    bool WaitForEvent(const std::string& type, int timeoutMs, std::size_t count = 1) const;
    // What the program wrote to stdout and stderr.
    std::string Output() const;
    std::vector<uint8_t> ReadFlash() const;

private:
    std::vector<std::string> m_arguments;
    std::string m_folder;
    std::string m_linkPath;
    std::string m_flashPath;
    std::string m_eventsPath;
    pid_t m_pid = -1;
};

// Reads a file as bytes (empty when it cannot be read).
std::vector<uint8_t> ReadFileBytes(const std::string& path);
// Reads an event record file.
std::vector<sim::Event> ReadEventFile(const std::string& path);

}  // namespace testsupport
