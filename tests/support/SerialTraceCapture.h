#pragma once
// Records what the code under test asked of its serial ports (opens, settings, modem
// lines, closes) for the length of a test, and restores the previous sink afterwards.

#include <mutex>
#include <string>
#include <vector>

#include "platform/SerialTrace.h"

namespace testsupport {

class SerialTraceCapture {
public:
    using What = platform::SerialTraceEntry::What;

    SerialTraceCapture() {
        m_previous = platform::SetSerialTraceSink([this](const platform::SerialTraceEntry& entry) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_entries.push_back(entry);
        });
    }
    ~SerialTraceCapture() { platform::SetSerialTraceSink(m_previous); }
    SerialTraceCapture(const SerialTraceCapture&) = delete;
    SerialTraceCapture& operator=(const SerialTraceCapture&) = delete;

    // The entries of one device, in order, written as "open", "configure 38400",
    // "dtr 0", "rts 1", "low-latency not offered", "low-latency restore taken", "close".
    std::vector<std::string> Of(const std::string& path) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> texts;
        for (const auto& entry : m_entries) {
            if (entry.path == path) {
                texts.push_back(Text(entry));
            }
        }
        return texts;
    }
    std::vector<platform::SerialTraceEntry> Entries() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }

    static std::string Text(const platform::SerialTraceEntry& entry) {
        switch (entry.what) {
            case What::Open:
                return "open";
            case What::Configure:
                return "configure " + std::to_string(entry.value);
            case What::Dtr:
                return "dtr " + std::to_string(entry.value);
            case What::Rts:
                return "rts " + std::to_string(entry.value);
            case What::LowLatency:
                return (entry.value ? "low-latency " : "low-latency restore ") +
                       std::string(entry.taken ? "taken" : "not offered");
            case What::Close:
                return "close";
        }
        return "?";
    }

private:
    mutable std::mutex m_mutex;
    std::vector<platform::SerialTraceEntry> m_entries;
    platform::SerialTraceSink m_previous;
};

}  // namespace testsupport
