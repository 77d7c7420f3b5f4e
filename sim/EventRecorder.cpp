#include "sim/EventRecorder.h"

#include <system_error>
#include <utility>

namespace sim {

bool EventRecorder::Open(const std::string& path, std::string& error) {
    if (path.empty()) {
        return true;
    }
    std::error_code code;
    if (!m_file.Create(path, code)) {
        error = "cannot write " + path + ": " + code.message();
        return false;
    }
    return true;
}

void EventRecorder::Close() {
    m_file.Close();
}

// A line that cannot be written (a full disk) costs the record in memory nothing.
void EventRecorder::Add(Event event) {
    if (m_file.IsOpen()) {
        std::error_code ignored;
        m_file.Append(event.ToJson() + "\n", ignored);
    }
    m_events.push_back(std::move(event));
}

}  // namespace sim
