/*
 * Filters diagnostic reports by category and level, and formats those that pass into one line of
 * text. LogMessage hands its arguments to LogV, which consults the filter and copies the
 * category's name under the mutex, then formats after releasing it. The four categories at the end
 * register themselves during static initialization, through the same calls that later callers use.
 */
#include "diag/EventLog.h"

#include <cstdio>

#include "platform/DebugOutput.h"

namespace {

// Longest message the log formats; longer text is cut.
constexpr std::size_t kMaxMessage = 1024;

}  // namespace

EventLog::EventLog() = default;

// The function-local static is built on the first call, so a category constructed during static
// initialization finds the log ready.
EventLog& TheEventLog() {
    static EventLog log;
    return log;
}

bool EventLog::IsValid(uint32_t category) const {
    // With four categories, 10003 is valid and 10004 is not. This reads m_categories without
    // locking, so callers hold the mutex.
    return category >= kFirstCategoryId && category - kFirstCategoryId < m_categories.size();
}

bool EventLog::PassesLocked(uint32_t category, uint32_t level) const {
    if (!IsValid(category)) {
        return false;
    }
    const CEventElement& element = m_categories[category - kFirstCategoryId];
    // Under the initial log-wide settings, a category of status 0 passes level 0 only, whatever
    // its own Level holds.
    if (element.Status == 0) {
        return m_status == 1 && level <= m_level;
    }
    return element.Status == 1 && level <= element.Level;
}

bool EventLog::Passes(uint32_t category, uint32_t level) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return PassesLocked(category, level);
}

bool EventLog::LogV(const char* file, int32_t line, uint32_t category, uint32_t level,
                    const char* format, va_list args) {
    std::string name;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!PassesLocked(category, level)) {
            // A dropped message also returns true, so the result does not tell whether anything
            // was written.
            return true;
        }
        // Copied because AddCategory on another thread may reallocate the vector once the lock is
        // released.
        name = m_categories[category - kFirstCategoryId].Name;
    }
    char text[kMaxMessage];
    std::vsnprintf(text, sizeof text, format, args);
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "(%d): ", line);
    // One line per message, whatever the sink does with it. The log's lock is not
    // held while the sink runs.
    platform::DebugOutput(std::string(file != nullptr ? file : "") + prefix + name + ": " + text +
                          "\n");
    return true;
}

void EventLog::SetLogWide(int32_t status, uint32_t level) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_status = status;
    m_level = level;
}

uint32_t EventLog::AddCategory(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (std::size_t i = 0; i < m_categories.size(); ++i) {
        // A name registered again gets its first identifier back, with its settings unchanged.
        if (m_categories[i].Name == name) {
            return kFirstCategoryId + static_cast<uint32_t>(i);
        }
    }
    m_categories.push_back(CEventElement{1, 0, name});
    return kFirstCategoryId + static_cast<uint32_t>(m_categories.size() - 1);
}

bool EventLog::SetCategory(uint32_t category, uint32_t level, int32_t status) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!IsValid(category)) {
        return false;
    }
    CEventElement& element = m_categories[category - kFirstCategoryId];
    element.Level = level;
    element.Status = status;
    return true;
}

EventCategory::EventCategory(const char* name, uint32_t level)
    : m_id(TheEventLog().AddCategory(name)) {
    // Status 0 leaves the stored level unused until SetCategory changes the status to 1.
    TheEventLog().SetCategory(m_id, level, 0);
}

// Registered in this order, so their identifiers are 10000 to 10003.
const EventCategory ccGeneral("ccGeneral", 0);
const EventCategory ccException("ccException", 0);
const EventCategory ccDBException("ccDBException", 0);
const EventCategory ccComm("ccComm", 0);

bool LogMessage(const SourceLocation& where, uint32_t category, uint32_t level, const char* format,
                ...) {
    va_list args;
    va_start(args, format);
    TheEventLog().LogV(where.file, where.line, category, level, format, args);
    va_end(args);
    return true;
}
