#pragma once
// The serving side of one simulated instrument: a thread that moves bytes between the
// pseudo-terminal and the personality that currently owns the line, at the pace of a
// real UART when asked to, and keeps the power state, the timers of the switch-over and
// the watchdog, the faults and the event record.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/PseudoTerminal.h"
#include "platform/WakePipe.h"
#include "sim/Flash.h"
#include "sim/Instrument.h"
#include "sim/PartCatalog.h"
#include "sim/ReceiveFifo.h"
#include "sim/UartPacing.h"
#include "sim/Unit.h"
#include "sim/UsbBridge.h"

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
    bool TakeUnsolicitedText() override;
    bool TakeRefusal(char command) override;

private:
    void QueueOutput(std::string_view bytes, double delayMs);
    void DropOutput();
    bool OpenLine(std::string& error);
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
    void PassDueBytesToBridge(double now);
    void WriteToHost();
    bool WaitForWork();
    void DoPowerCycle();
    void PullCable();
    void RecordSummary();
    // Record() without virtual dispatch, for use also while stopping.
    void AddEvent(Event event);
    // The rate the far end set on its side of the pseudo-terminal; notes changes.
    int CheckFarEndBaud();
    bool LineMismatched() const;

    Options m_options;
    const ChipPart& m_part;
    Flash m_flash;
    // The instrument's end of the line: the simulator serves the master side.
    platform::PseudoTerminal m_pty;
    std::string m_devicePath;
    std::chrono::steady_clock::time_point m_epoch;

    // Guards everything that readers on other threads see: the record, the flash and
    // the mode. The serving thread holds it while it handles bytes and timers.
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_modeChanged;
    std::vector<Event> m_events;
    std::FILE* m_eventFile = nullptr;
    Mode m_mode = Mode::Off;
    std::unique_ptr<Personality> m_personality;
    bool m_modePending = false;
    Mode m_pendingMode = Mode::Off;
    std::string m_pendingReason;

    std::thread m_thread;
    platform::WakePipe m_wake;
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_powerCycleRequested{false};

    int m_farEndBaud = 0;
    UartPacing m_uart;
    ReceiveFifo m_rxFifo;
    UsbBridge m_bridge;
    double m_byteTime = 0;
    double m_switchOverAt = -1;
    double m_watchdogAt = -1;

    long long m_bytesIn = 0;
    long long m_bytesOut = 0;
    long long m_bytesQueued = 0;
    long m_dataLines = 0;
    long m_checksumBlocks = 0;
    long m_identifyQueries = 0;
    bool m_unsolicitedSent = false;
    bool m_refusalUsed = false;
    bool m_strayDone = false;
    bool m_cablePulled = false;
};

}  // namespace sim
