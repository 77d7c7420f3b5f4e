#pragma once
// The program's categorised diagnostic log. Reports name a category and a level; the
// log's fixed settings decide what passes. A passing message goes to DebugOutput.

#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Where a report comes from. The file name is a literal (__FILE__), so building
// one costs nothing on the many calls that the filter then drops.
struct SourceLocation {
    const char* file = "";
    int32_t line = 0;
};

#define ZANFER_SOURCE_LOCATION (SourceLocation{__FILE__, __LINE__})

struct CEventElement {
    int32_t Status = 0;  // 0: follow the log-wide settings; 1: own Level; other: pass nothing
    uint32_t Level = 0;
    std::string Name;
};

class EventLog {
public:
    // Identifiers are this plus the category's index.
    static constexpr uint32_t kFirstCategoryId = 10000;

    EventLog();

    bool LogV(const char* file, int32_t line, uint32_t category, uint32_t level, const char* format,
              va_list args) __attribute__((format(printf, 6, 0)));
    uint32_t AddCategory(const std::string& name);
    bool SetCategory(uint32_t category, uint32_t level, int32_t status);

    // The filter alone: would a message of this level in this category pass?
    bool Passes(uint32_t category, uint32_t level) const;

    // The log-wide settings that categories of status 0 follow: status 1 passes messages
    // up to level, any other status passes nothing. The log is shared by every thread
    // that reports (a run's worker, the front end), so the settings change under the
    // same lock as the categories.
    void SetLogWide(int32_t status, uint32_t level);

private:
    bool IsValid(uint32_t category) const;
    bool PassesLocked(uint32_t category, uint32_t level) const;

    // Categories are only added during start-up; the lock guards that phase and tests
    // that add categories of their own.
    mutable std::mutex m_mutex;
    std::vector<CEventElement> m_categories;
    int32_t m_status = 1;
    uint32_t m_level = 0;
};

// The one log of the process, constructed before any category registers.
EventLog& TheEventLog();

// A registered category; its only state is its identifier.
class EventCategory {
public:
    EventCategory(const char* name, uint32_t level);
    operator uint32_t() const { return m_id; }
    uint32_t Id() const { return m_id; }

private:
    uint32_t m_id;
};

extern const EventCategory ccGeneral;
extern const EventCategory ccException;
extern const EventCategory ccDBException;
extern const EventCategory ccComm;

// The entry the rest of the program uses. Always returns true.
bool LogMessage(const SourceLocation& where, uint32_t category, uint32_t level, const char* format,
                ...) __attribute__((format(printf, 4, 5)));
