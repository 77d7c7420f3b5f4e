#include "sim/Engine.h"

#include <cmath>
#include <cstdio>

#include "sim/FirmwareInterface.h"
#include "sim/IspBootLoader.h"
#include "sim/ResidentBootLoader.h"

namespace sim {
namespace {

// A stray byte that no protocol sends: it has its top bit set.
constexpr char kStrayByte = static_cast<char>(0xFF);

Event MakeEvent(const std::string& type) {
    Event event;
    event.type = type;
    return event;
}

std::string Hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

}  // namespace

Engine::Engine(const Options& options, const ChipPart& part)
    : m_options(options), m_part(part), m_flash(part) {}

Engine::~Engine() {
    Stop();
}

double Engine::Now() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_epoch)
        .count();
}

bool Engine::Start(std::string& error) {
    m_epoch = std::chrono::steady_clock::now();
    if (!m_record.Open(m_options.eventsPath, error)) {
        return false;
    }
    uint32_t size = m_part.ProgrammableSize();
    std::vector<uint8_t> initial =
        m_options.blankFlash
            ? std::vector<uint8_t>(size, 0xFF)
            : FactoryImage(size, m_options.identity.version, m_options.identity.build);
    if (!m_flash.Open(m_options.flashPath, initial, error) || !m_line.Open(error)) {
        return false;
    }
    if (!m_wake.Open()) {
        error = m_wake.LastErrorText();
        return false;
    }
    m_devicePath = m_line.DevicePath();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Event start = MakeEvent("start");
        start.Add("device", m_devicePath)
            .Add("link", m_options.linkPath)
            .Add("part", "LPC" + std::to_string(m_part.partNumber))
            .Add("part_id", static_cast<long long>(m_part.idCode))
            .Add("baud", m_options.baud)
            .Add("usb_latency_ms", m_options.usbLatencyMs)
            .Add("line_end_busy_us", m_options.lineEndBusyUs)
            .Add("resident_boot_loader", m_options.residentBootLoader ? 1 : 0);
        AddEvent(start);
        m_line.CheckFarEndBaud();
        PowerUp("power on");
    }
    m_thread = std::thread([this] { Run(); });
    return true;
}

void Engine::Stop() {
    if (m_thread.joinable()) {
        m_stopRequested = true;
        m_wake.Wake();
        m_thread.join();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_byteTime = Now();
        RecordSummary();
        m_personality.reset();
        m_mode = Mode::Off;
        m_modeChanged.notify_all();
    }
    m_line.Close();
    m_wake.Close();
    m_record.Close();
}

void Engine::RecordSummary() {
    Event summary = MakeEvent("summary");
    summary.Add("flash_crc32", Hex32(Crc32(m_flash.Bytes().data(), m_flash.Size())))
        .Add("data_lines", m_dataLines)
        .Add("checksum_blocks", m_checksumBlocks)
        .Add("read_lines", m_readLines)
        .Add("bytes_in", m_bytesIn)
        .Add("bytes_out", m_line.BytesOut())
        .Add("overrun_bytes", m_line.Fifo().Lost())
        .Add("elapsed_ms", static_cast<long long>(std::llround(Now())))
        .Add("mode", ModeName(m_mode));
    AddEvent(summary);
}

void Engine::RequestPowerCycle() {
    m_powerCycleRequested = true;
    m_wake.Wake();
}

Mode Engine::CurrentMode() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mode;
}

bool Engine::WaitForMode(Mode mode, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_modeChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_mode == mode; });
}

std::vector<Event> Engine::Events() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_record.Events();
}

std::vector<uint8_t> Engine::FlashCopy() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_flash.Bytes();
}

void Engine::Record(Event event) {
    AddEvent(std::move(event));
}

void Engine::AddEvent(Event event) {
    event.timeMs = m_byteTime;
    if (event.type == "command") {
        event.Add("baud", m_line.FarEndBaud());
    }
    // Bytes received so far, the byte being handled included: a test aims the faults
    // that count received bytes at the moment of any event with this number.
    event.Add("rx", m_bytesIn);
    m_record.Add(std::move(event));
}

void Engine::QueueOutput(std::string_view bytes, double delayMs) {
    if (m_options.faults.silent || m_mode == Mode::Off || m_cablePulled) {
        return;
    }
    auto queue = [&](char byte) {
        m_line.Send(static_cast<unsigned char>(byte), m_byteTime + delayMs);
    };
    for (char byte : bytes) {
        if (m_faults.TakeStrayByte(m_bytesQueued)) {
            AddEvent(MakeEvent("fault").Add("fault", "stray-byte").Add("after", m_bytesQueued));
            queue(kStrayByte);
        }
        queue(byte);
        ++m_bytesQueued;
    }
}

void Engine::EnterMode(Mode mode, const std::string& reason) {
    m_modePending = true;
    m_pendingMode = mode;
    m_pendingReason = reason;
}

void Engine::StartSwitchOver() {
    EnterMode(Mode::SwitchingOver, "FLASHSTARTUPDATE");
    m_switchOverAt = m_byteTime + m_options.switchOverMs;
}

void Engine::ArmWatchdog(double ms) {
    m_watchdogAt = m_byteTime + ms;
}

void Engine::RunUserCode(const std::string& reason) {
    auto [mode, why] = StartFromFlash(reason);
    if (mode == Mode::Firmware) {
        DisarmWatchdog();  // the firmware keeps its watchdog fed
    }
    EnterMode(mode, why);
}

// The chip's boot code, at a reset and at a Go into flash: it starts the user program
// when the vectors check out and keeps the ISP boot loader when they do not. It cannot
// see whether the code under valid vectors is still the code they were written with;
// when it is not, the unit runs into code that is gone and hangs.
std::pair<Mode, std::string> Engine::StartFromFlash(const std::string& reason) const {
    switch (m_flash.Examine()) {
        case FlashProgram::Intact:
            return {Mode::Firmware, reason};
        case FlashProgram::Changed:
            return {Mode::Halted, reason +
                                      ": valid vectors over code erased or rewritten since "
                                      "they were written; the unit hangs"};
        case FlashProgram::ResetVectorErased:
            return {Mode::Halted, reason +
                                      ": valid vectors with an erased reset vector; the unit "
                                      "starts into blank flash and hangs"};
        case FlashProgram::None:
            break;
    }
    return {Mode::IspBootLoader, reason + ": no valid vectors; the ISP boot loader waits"};
}

// Output not yet on the line is lost, and so is the packet the bridge was gathering;
// the line is free again at once. The chip's UART is reset with it: what waited in its
// receive FIFO is gone.
void Engine::DropOutput() {
    m_line.DropOutput(m_byteTime);
}

void Engine::PowerUp(const std::string& reason) {
    m_switchOverAt = -1;
    m_watchdogAt = -1;
    auto [mode, why] = StartFromFlash(reason);
    SwitchTo(mode, why);
}

void Engine::SwitchTo(Mode mode, const std::string& reason) {
    AddEvent(MakeEvent("mode")
                 .Add("from", ModeName(m_mode))
                 .Add("to", ModeName(mode))
                 .Add("reason", reason));
    m_personality.reset();
    switch (mode) {
        case Mode::Firmware:
            m_personality = std::make_unique<Firmware>(*this);
            break;
        case Mode::ResidentBootLoader:
            m_personality = std::make_unique<ResidentBootLoader>(*this);
            break;
        case Mode::IspBootLoader:
            m_personality = std::make_unique<IspBootLoader>(*this, m_part);
            break;
        // Without power, between the two programs and in hung code the unit answers
        // nothing: no personality.
        case Mode::Off:
        case Mode::SwitchingOver:
        case Mode::Halted:
            break;
    }
    m_mode = mode;
    m_modeChanged.notify_all();
}

void Engine::ApplyPendingMode() {
    if (m_modePending) {
        m_modePending = false;
        SwitchTo(m_pendingMode, m_pendingReason);
    }
}

void Engine::Run() {
    while (!m_stopRequested) {
        if (!WaitForWork()) {
            continue;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_powerCycleRequested.exchange(false)) {
            DoPowerCycle();
        }
        ReadInput();
        ProcessDueInput();
        FireTimers();
        FlushDueOutput();
    }
}

// Sleeps until a byte is due in either direction, a timer runs out, the host writes,
// or someone wakes the thread. False when interrupted before anything happened.
bool Engine::WaitForWork() {
    double next = -1;
    platform::WakePipe::Watched line;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (double at : {m_line.NextDueMs(), m_switchOverAt, m_watchdogAt}) {
            if (at >= 0 && (next < 0 || at < next)) {
                next = at;
            }
        }
        line = m_line.Watched();
    }
    if (next < 0) {
        return m_wake.Wait(line, platform::Deadline::Never());
    }
    // The times are milliseconds since m_epoch, with fractions: the deadline keeps them
    // whole, rounded up to the clock's tick, so a byte is never handled before it is due.
    const auto due = std::chrono::ceil<platform::MonotonicClock::duration>(
        std::chrono::duration<double, std::milli>(next));
    return m_wake.Wait(line, platform::Deadline::At(m_epoch + due));
}

void Engine::ReadInput() {
    m_line.ReadInput([this] { return Now(); });
}

// Bytes that the UART completes and bytes that the code reads from the FIFO once its
// work is done, in the order of their times.
void Engine::ProcessDueInput() {
    double now = Now();
    for (;;) {
        TimedByte next{};
        LinePump::Due due = m_cablePulled ? LinePump::Due::None : m_line.TakeDueInput(now, next);
        if (due == LinePump::Due::FromFifo) {
            Handle(next.byte, next.dueMs);
        } else if (due == LinePump::Due::FromLine) {
            Completed(next);
        } else {
            break;
        }
    }
    m_byteTime = now;
}

void Engine::Completed(const TimedByte& byte) {
    m_byteTime = byte.dueMs;
    // Timers that ran out before this byte arrived act first.
    FireTimers();
    ++m_bytesIn;
    ReceiveFifo& fifo = m_line.Fifo();
    if (!fifo.Hold(byte)) {
        Handle(byte.byte, byte.dueMs);
    } else if (fifo.FirstLossOfThisBusyTime()) {
        AddEvent(MakeEvent("overrun").Add("lost", fifo.Lost()));
    }
    ApplyReceivedByteFaults();
}

void Engine::Handle(unsigned char byte, double atMs) {
    m_byteTime = atMs;
    FireTimers();
    if (m_personality) {
        m_personality->OnByte(byte);
        ApplyPendingMode();
    }
}

void Engine::BusyFor(double ms) {
    if (m_options.baud > 0) {
        m_line.Fifo().BusyUntil(m_byteTime + ms);
    }
}

void Engine::ApplyReceivedByteFaults() {
    if (m_faults.PowerLossAt(m_bytesIn)) {
        AddEvent(MakeEvent("fault").Add("fault", "power-loss").Add("after", m_bytesIn));
        DropOutput();
        SwitchTo(Mode::Off, "power lost");
        m_switchOverAt = m_watchdogAt = -1;
    }
    if (m_faults.HangUpAt(m_bytesIn)) {
        AddEvent(MakeEvent("fault").Add("fault", "cable-pulled").Add("after", m_bytesIn));
        PullCable();
    }
}

void Engine::PullCable() {
    m_cablePulled = true;
    DropOutput();
    m_line.DropInput(m_byteTime);
    m_line.Close();
    SwitchTo(Mode::Off, "cable pulled");
    m_switchOverAt = m_watchdogAt = -1;
}

void Engine::FireTimers() {
    double now = m_byteTime;
    if (m_switchOverAt >= 0 && m_switchOverAt <= now) {
        double at = m_switchOverAt;
        m_switchOverAt = -1;
        std::swap(m_byteTime, at);
        SwitchTo(m_options.residentBootLoader ? Mode::ResidentBootLoader : Mode::IspBootLoader,
                 "switch-over done");
        std::swap(m_byteTime, at);
    }
    if (m_watchdogAt >= 0 && m_watchdogAt <= now) {
        double at = m_watchdogAt;
        m_watchdogAt = -1;
        std::swap(m_byteTime, at);
        AddEvent(MakeEvent("watchdog"));
        DropOutput();
        PowerUp("watchdog reset");
        std::swap(m_byteTime, at);
    }
}

void Engine::FlushDueOutput() {
    if (!m_line.IsOpen()) {
        DropOutput();
        m_line.DropHostBuffer();
        return;
    }
    m_line.FlushOutput(Now());
}

void Engine::DoPowerCycle() {
    m_byteTime = Now();
    AddEvent(MakeEvent("power").Add("state", "cycle"));
    m_line.DropInput(m_byteTime);
    DropOutput();
    if (m_cablePulled) {
        SwitchTo(Mode::Off, "power cycle with the cable pulled");
        return;
    }
    PowerUp("power cycle");
}

}  // namespace sim
