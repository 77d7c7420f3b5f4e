#pragma once
// The simulated instrument's record of events: kept in memory for whoever asks, and,
// when a file was named, written to it as JSON lines as they happen, so that a test or a
// user can follow a run that is still going, or one whose process was killed.

#include <string>
#include <vector>

#include "platform/FileIo.h"
#include "sim/Event.h"

namespace sim {

class EventRecorder {
public:
    // Creates the event file (an empty path: the record stays in memory). False with the
    // reason when it cannot be written.
    bool Open(const std::string& path, std::string& error);
    void Close();

    void Add(Event event);
    const std::vector<Event>& Events() const { return m_events; }

private:
    std::vector<Event> m_events;
    platform::AppendFile m_file;
};

}  // namespace sim
