/*
 * Puts a restartable front on the engine that does the simulating. Start looks up the part, builds
 * an engine and runs it; the other calls pass on to that engine, or give the answer of a unit
 * without power while there is none. The engine object is kept after Stop, so later queries still
 * go to it.
 */
#include "sim/SimulatedInstrument.h"

#include "sim/Engine.h"

namespace sim {

const char* ModeName(Mode mode) {
    switch (mode) {
        case Mode::Off:
            return "off";
        case Mode::Firmware:
            return "firmware";
        case Mode::SwitchingOver:
            return "switching-over";
        case Mode::ResidentBootLoader:
            return "resident-boot-loader";
        case Mode::IspBootLoader:
            return "isp";
        case Mode::Halted:
            return "halted";
    }
    return "unknown";
}

Instrument::Instrument(Options options) : m_options(std::move(options)) {}

Instrument::~Instrument() {
    Stop();
}

bool Instrument::Start() {
    if (m_engine && m_engine->Running()) {
        m_lastError = "already running";
        return false;
    }
    const ChipPart* part = FindChipPart(m_options.partId);
    if (part == nullptr) {
        m_lastError = "unknown part id " + std::to_string(m_options.partId);
        return false;
    }
    // Replaces the engine of an earlier run, and the events it held go with it.
    m_engine = std::make_unique<Engine>(m_options, *part);
    if (!m_engine->Start(m_lastError)) {
        // A start that fails part way is stopped here; the engine object stays in place and still
        // receives queries.
        m_engine->Stop();
        return false;
    }
    m_lastError.clear();
    return true;
}

void Instrument::Stop() {
    if (m_engine) {
        m_engine->Stop();
    }
}

bool Instrument::Running() const {
    return m_engine && m_engine->Running();
}

const std::string& Instrument::DevicePath() const {
    // The function returns a reference, so the empty answer needs an object that outlives the
    // call.
    static const std::string kNone;
    return m_engine ? m_engine->DevicePath() : kNone;
}

void Instrument::PowerCycle() {
    if (m_engine) {
        m_engine->RequestPowerCycle();
    }
}

Mode Instrument::CurrentMode() const {
    return m_engine ? m_engine->CurrentMode() : Mode::Off;
}

bool Instrument::WaitForMode(Mode mode, int timeoutMs) const {
    // Without an engine the answer comes at once, and timeoutMs is not used.
    return m_engine ? m_engine->WaitForMode(mode, timeoutMs) : mode == Mode::Off;
}

std::vector<Event> Instrument::Events() const {
    return m_engine ? m_engine->Events() : std::vector<Event>{};
}

std::vector<uint8_t> Instrument::Flash() const {
    return m_engine ? m_engine->FlashCopy() : std::vector<uint8_t>{};
}

uint32_t Instrument::FlashCrc32() const {
    std::vector<uint8_t> bytes = Flash();
    return Crc32(bytes.data(), bytes.size());
}

}  // namespace sim
