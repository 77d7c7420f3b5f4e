/*
 * Checks how EventLog filters messages by category and log-wide settings, hands out category
 * identifiers and formats the line it passes on to DebugOutput. A message goes through Log() or
 * LogMessage() into a log, and a Capture alive at that moment records what comes out, so a dropped
 * message shows as an empty list. The first six tests build their own EventLog and may set it as
 * they like. The last three use the process-wide TheEventLog(), where a changed setting would
 * carry over into the other tests.
 */
#include "diag/EventLog.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/DebugOutput.h"

namespace {

constexpr uint32_t kFirst = EventLog::kFirstCategoryId;

// Collects what reaches DebugOutput while it lives, then puts the old sink back.
class Capture {
public:
    // The sink writes to this object's messages, which is declared ahead of m_saved and so is
    // already constructed when the initializer installs the sink.
    Capture()
        : m_saved(platform::SetDebugSink(
              [this](const std::string& message) { messages.push_back(message); })) {}
    // The destructor body runs before the members are destroyed, so the sink is replaced while
    // messages still exists.
    ~Capture() { platform::SetDebugSink(m_saved); }
    std::vector<std::string> messages;

private:
    platform::DebugSink m_saved;
};

// The attribute has the compiler check the arguments from the fifth on against the format, the
// fourth. File name and line are fixed so that tests can compare the complete output text.
__attribute__((format(printf, 4, 5))) bool Log(EventLog& log, uint32_t category, uint32_t level,
                                               const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The result is kept in a variable because va_end must run before the function returns.
    bool result = log.LogV("Serial.cpp", 42, category, level, format, args);
    va_end(args);
    return result;
}

}  // namespace

TEST(EventLog, FilterDecidesByCategoryAndLogSettings) {
    struct Row {
        int32_t categoryStatus;
        uint32_t categoryLevel;
        int32_t logStatus;
        uint32_t logLevel;
        uint32_t messageLevel;
        bool passes;
    };
    const Row rows[] = {
        // Status 0: the log-wide settings decide; the category's own level is ignored.
        {0, 0, 1, 0, 0, true},
        {0, 0, 1, 0, 1, false},
        {0, 9, 1, 0, 1, false},
        {0, 0, 1, 5, 5, true},
        {0, 0, 1, 5, 6, false},
        {0, 9, 0, 5, 0, false},
        {0, 9, 2, 5, 0, false},
        {0, 0, -1, 5, 0, false},
        // Status 1: the category's own level decides, whatever the log-wide settings.
        {1, 3, 0, 0, 0, true},
        {1, 3, 0, 0, 3, true},
        {1, 3, 0, 0, 4, false},
        {1, 3, 2, 9, 3, true},
        {1, 0, 1, 9, 1, false},
        // Any other status passes nothing.
        {2, 100, 1, 100, 0, false},
        {-1, 100, 1, 100, 0, false},
        // Levels compare as unsigned numbers.
        {1, 0x7FFFFFFFu, 1, 0, 0x80000000u, false},
        {1, 0x80000000u, 1, 0, 5, true},
        {0, 0, 1, 0xFFFFFFFFu, 0xFFFFFFFFu, true},
    };
    // The rows with 0x80000000 tell unsigned from signed comparison: as a signed number it is
    // negative, so as a message level it would pass a limit of 0x7FFFFFFF, and as a limit it would
    // reject level 5.
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message()
                     << "category " << row.categoryStatus << "/" << row.categoryLevel << ", log "
                     << row.logStatus << "/" << row.logLevel << ", message level "
                     << row.messageLevel);
        EventLog log;
        uint32_t category = log.AddCategory("ccTest");
        // SetCategory takes the level before the status, SetLogWide the status before the level.
        // Swapped integers would still compile.
        ASSERT_TRUE(log.SetCategory(category, row.categoryLevel, row.categoryStatus));
        log.SetLogWide(row.logStatus, row.logLevel);
        Capture capture;
        // The return value is true for a filtered message too, so only the capture and Passes()
        // tell whether it got through.
        EXPECT_TRUE(Log(log, category, row.messageLevel, "report"));
        EXPECT_EQ(capture.messages.size(), row.passes ? 1u : 0u);
        EXPECT_EQ(log.Passes(category, row.messageLevel), row.passes);
    }
}

TEST(EventLog, InvalidIdentifiersAreIgnored) {
    EventLog log;
    log.SetLogWide(1, 0xFFFFFFFFu);  // everything that reaches the filter would pass
    log.AddCategory("ccA");
    log.AddCategory("ccB");
    Capture capture;
    // Two categories occupy kFirst and kFirst + 1, so the list probes directly below and above the
    // valid range as well as both extremes.
    for (uint32_t id : {0u, 1u, kFirst - 1, kFirst + 2, kFirst + 3, 0xFFFFFFFFu}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(log.SetCategory(id, 5, 1));
        EXPECT_TRUE(Log(log, id, 0, "lost"));
        EXPECT_FALSE(log.Passes(id, 0));
    }
    EXPECT_TRUE(capture.messages.empty());
    // The last valid identifier is still accepted, which pins the upper bound from the other side.
    EXPECT_TRUE(log.SetCategory(kFirst + 1, 5, 1));
}

TEST(EventLog, AddCategoryReturnsTheExistingIdentifierForAKnownName) {
    EventLog log;
    EXPECT_EQ(log.AddCategory("ccGeneral"), kFirst);
    EXPECT_EQ(log.AddCategory("ccComm"), kFirst + 1);
    EXPECT_EQ(log.AddCategory("ccGeneral"), kFirst);
    EXPECT_EQ(log.AddCategory("ccgeneral"), kFirst + 2);  // names compare exactly
    EXPECT_EQ(log.AddCategory("ccComm "), kFirst + 3);
    EXPECT_EQ(log.AddCategory("ccComm"), kFirst + 1);
    // Four distinct names took kFirst to kFirst + 3, so the next identifier must still be unknown
    // after the repeated calls.
    EXPECT_FALSE(log.SetCategory(kFirst + 4, 0, 0)) << "a known name added a category";
}

TEST(EventLog, NewCategoryUsesItsOwnLevelZero) {
    EventLog log;
    log.SetLogWide(0, 0);  // the log-wide settings pass nothing
    // No SetCategory follows: with the log-wide status at 0, level 0 can pass only if a new
    // category starts with status 1 and level 0.
    uint32_t category = log.AddCategory("ccNew");
    Capture capture;
    Log(log, category, 0, "level 0");
    Log(log, category, 1, "level 1");
    EXPECT_EQ(capture.messages.size(), 1u);
}

TEST(EventLog, PassingMessageReachesDebugOutputAsOneFormattedLine) {
    EventLog log;
    uint32_t category = log.AddCategory("ccComm");
    ASSERT_TRUE(log.SetCategory(category, 1, 1));
    Capture capture;
    Log(log, category, 1, "Opened %s at %d baud", "ttyUSB0", 38400);
    ASSERT_EQ(capture.messages.size(), 1u);
    EXPECT_EQ(capture.messages[0], "Serial.cpp(42): ccComm: Opened ttyUSB0 at 38400 baud\n");
}

TEST(EventLog, OverlongMessageIsCutNotOverrun) {
    EventLog log;
    uint32_t category = log.AddCategory("ccComm");
    ASSERT_TRUE(log.SetCategory(category, 0, 1));
    std::string longText(5000, 'z');
    Capture capture;
    Log(log, category, 0, "%s", longText.c_str());
    ASSERT_EQ(capture.messages.size(), 1u);
    const std::string& message = capture.messages[0];
    // rfind with position 0 matches only at the start, so this is a prefix test.
    EXPECT_EQ(message.rfind("Serial.cpp(42): ccComm: zzz", 0), 0u);
    EXPECT_LT(message.size(), longText.size());
    // The cut has to fall in the text and leave the line ending in place.
    EXPECT_EQ(message.back(), '\n');
}

TEST(EventLog, TheFourCategoriesAreRegisteredAtStartUpInOrder) {
    EXPECT_EQ(ccGeneral.Id(), kFirst);
    EXPECT_EQ(ccException.Id(), kFirst + 1);
    EXPECT_EQ(ccDBException.Id(), kFirst + 2);
    EXPECT_EQ(ccComm.Id(), kFirst + 3);
    // Adding a known name returns its identifier, so these calls look the categories up without
    // altering the shared log.
    EXPECT_EQ(TheEventLog().AddCategory("ccGeneral"), kFirst);
    EXPECT_EQ(TheEventLog().AddCategory("ccException"), kFirst + 1);
    EXPECT_EQ(TheEventLog().AddCategory("ccDBException"), kFirst + 2);
    EXPECT_EQ(TheEventLog().AddCategory("ccComm"), kFirst + 3);
}

TEST(EventLog, WithTheStartUpSettingsOnlyLevelZeroPasses) {
    Capture capture;
    for (uint32_t category : {ccGeneral.Id(), ccException.Id(), ccDBException.Id(), ccComm.Id()}) {
        SCOPED_TRACE(category);
        // One capture serves the whole loop, so the previous category's passing message has to be
        // cleared first.
        capture.messages.clear();
        EXPECT_TRUE(LogMessage(ZANFER_SOURCE_LOCATION, category, 1, "Read %d bytes", 3));
        EXPECT_TRUE(LogMessage(ZANFER_SOURCE_LOCATION, category, 2, "dropped"));
        EXPECT_TRUE(capture.messages.empty());
        LogMessage(ZANFER_SOURCE_LOCATION, category, 0, "passes");
        EXPECT_EQ(capture.messages.size(), 1u);
    }
}

TEST(EventLog, EventCategoryRegistersWithStatusZeroSoTheLogWideSettingsDecide) {
    // Level 5 tells the two rules apart: under status 1 a level 5 message would pass, since 5 is
    // within 5, while the log-wide level 0 drops it.
    const EventCategory category("ccTestOnly", 5);
    EXPECT_GT(category.Id(), ccComm.Id());
    EXPECT_EQ(TheEventLog().AddCategory("ccTestOnly"), category.Id());
    Capture capture;
    LogMessage(ZANFER_SOURCE_LOCATION, category, 5, "own level 5 is not used");
    EXPECT_TRUE(capture.messages.empty());
    LogMessage(ZANFER_SOURCE_LOCATION, category, 0, "log-wide level 0");
    EXPECT_EQ(capture.messages.size(), 1u);
}
