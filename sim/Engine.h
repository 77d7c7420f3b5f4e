#pragma once
// The serving side of one simulated instrument: a thread that hands the bytes of the
// line (sim/LinePump.h) to the personality that currently owns it, and keeps the unit's
// state: power, the mode and its personality, the timers of the switch-over and the
// watchdog. The faults still to come are in sim/FaultPlan.h, the record of events in
// sim/EventRecorder.h.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/WakePipe.h"
#include "sim/EventRecorder.h"
#include "sim/FaultPlan.h"
#include "sim/Flash.h"
#include "sim/LinePump.h"
#include "sim/PartCatalog.h"
#include "sim/SimulatedInstrument.h"
#include "sim/Unit.h"

namespace sim {

class Engine final : public Unit {
public:
    Engine(const Options& options, const ChipPart& part);
    ~Engine() override;

    bool Start(std::string& error);
    void Stop();
    bool Running() const { return m_thread.joinable(); }
    const std::string& DevicePath() const { return m_devicePath; }
    void RequestPowerCycle();
    Mode CurrentMode() const;
    bool WaitForMode(Mode mode, int timeoutMs) const;
    std::vector<Event> Events() const;
    std::vector<uint8_t> FlashCopy() const;

    // Unit
    void Send(std::string_view bytes) override { QueueOutput(bytes, 0); }
    void SendLater(std::string_view bytes, double delayMs) override { QueueOutput(bytes, delayMs); }
    void Record(Event event) override;
    double NowMs() const override { return m_byteTime; }
    void BusyFor(double ms) override;
    void EnterMode(Mode mode, const std::string& reason) override;
    void StartSwitchOver() override;
    void ArmWatchdog(double ms) override;
    void DisarmWatchdog() override { m_watchdogAt = -1; }
    void RunUserCode(const std::string& reason) override;
    Flash& GetFlash() override { return m_flash; }
    const Options& GetOptions() const override { return m_options; }
    long NextDataLineNumber() override { return ++m_dataLines; }
    long NextChecksumBlockNumber() override { return ++m_checksumBlocks; }
    long NextIdentifyQueryNumber() override { return ++m_identifyQueries; }
    long NextReadLineNumber() override { return ++m_readLines; }
    bool TakeFlashDrift() override { return m_faults.TakeFlashDrift(); }
    bool TakeUnsolicitedText() override { return m_faults.TakeUnsolicitedText(); }
    bool TakeRefusal(char command) override { return m_faults.TakeRefusal(command); }

private:
    void QueueOutput(std::string_view bytes, double delayMs);
    void DropOutput();
    void Run();
    double Now() const;
    void PowerUp(const std::string& reason);
    // The mode that code started from flash leads to, and the reason to record.
    std::pair<Mode, std::string> StartFromFlash(const std::string& reason) const;
    void SwitchTo(Mode mode, const std::string& reason);
    void ApplyPendingMode();
    void ReadInput();
    void ProcessDueInput();
    // A byte the UART completed: read by the code at once, or left to the FIFO.
    void Completed(const TimedByte& byte);
    // The code reads a byte at the given time.
    void Handle(unsigned char byte, double atMs);
    // The faults that strike after a given number of received bytes.
    void ApplyReceivedByteFaults();
    void FireTimers();
    void FlushDueOutput();
    bool WaitForWork();
    void DoPowerCycle();
    void PullCable();
    void RecordSummary();
    // Record() without virtual dispatch, for use also while stopping.
    void AddEvent(Event event);

    Options m_options;
    const ChipPart& m_part;
    Flash m_flash;
    FaultPlan m_faults{m_options.faults};
    std::string m_devicePath;
    std::chrono::steady_clock::time_point m_epoch;

    // Guards everything that readers on other threads see: the record, the flash and
    // the mode. The serving thread holds it while it handles bytes and timers.
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_modeChanged;
    EventRecorder m_record;
    Mode m_mode = Mode::Off;
    std::unique_ptr<Personality> m_personality;
    bool m_modePending = false;
    Mode m_pendingMode = Mode::Off;
    std::string m_pendingReason;

    std::thread m_thread;
    platform::WakePipe m_wake;
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_powerCycleRequested{false};

    LinePump m_line{m_options, [this](Event event) { AddEvent(std::move(event)); }};
    double m_byteTime = 0;
    double m_switchOverAt = -1;
    double m_watchdogAt = -1;

    long long m_bytesIn = 0;
    long long m_bytesQueued = 0;
    long m_dataLines = 0;
    long m_checksumBlocks = 0;
    long m_identifyQueries = 0;
    long m_readLines = 0;
    bool m_cablePulled = false;
};

}  // namespace sim
