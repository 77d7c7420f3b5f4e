// The history: records written and read back, the lines a reader must skip, what a
// port's report becomes, where the history lives, a history that cannot be written, and
// eight programs writing one history at once.

#include "update/History.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileIo.h"
#include "tests/support/ScratchFolder.h"
#include "trust/Crypto.h"
#include "update/BuiltInFirmware.h"
#include "update/UpdateSequence.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the writer
// programs inherit the test's environment.
extern char** environ;

namespace {

using testsupport::ScratchFolder;

// The error is dropped on purpose of simplicity; a failed read shows up as contents that differ
// from what the caller expects.
std::string ReadAll(const std::string& path) {
    std::string contents;
    std::error_code error;
    platform::ReadWholeFile(path, contents, error);
    return contents;
}

// Quotes and commas in the two file names make the round trip depend on proper JSON escaping.
HistoryRecord FullRecord() {
    HistoryRecord r;
    r.time = "2026-12-19T18:25:39.123Z";
    r.programVersion = "3.17.17";
    r.programRelease = "1.0.0";
    r.host = "station-4";
    r.user = "operator";
    r.port = "ttyUSB0";
    r.device = "/dev/ttyUSB0";
    r.usbVendorId = "0403";
    r.usbProductId = "6001";
    r.usbSerial = "A10K3Z";
    r.serialNumber = "SN68001234";
    r.model = "6800";
    r.versionBefore = "3.16.2";
    r.buildBefore = 600;
    r.versionAfter = "3.17.17";
    r.buildAfter = 614;
    // In order: not built in, the file name, the SHA-256. The signature fields that follow keep
    // their defaults.
    r.image = {false, "fw, \"new\".hex", std::string(64, 'c')};
    r.result = "programmed";
    r.code = 0;
    r.durationSeconds = 61.25;
    r.linkLatencyMs = 16.5;
    r.transferMode = "streamed";
    // Agrees with the done time below: 18:25:39 plus 136 seconds is 18:27:55.
    r.restartInSeconds = 136;
    r.doneTime = "2026-12-19T18:27:55.123Z";
    r.backupFile = "old, \"unit\".hex";
    r.backupSha256 = std::string(64, 'b');
    return r;
}

// Compares the written lines, so a difference counts exactly when HistoryLine writes it, and a
// failure prints both records in full.
void ExpectSameRecord(const HistoryRecord& a, const HistoryRecord& b) {
    EXPECT_EQ(HistoryLine(a), HistoryLine(b));
}

// Runs one record with nearly everything set and one with only time and result, so both known and
// unknown values must survive writing and parsing.
TEST(HistoryRecordTest, EveryFieldReadsBackAsWritten) {
    HistoryRecord unknown;  // only what every record has; the rest not known
    unknown.time = "2026-12-19T18:25:39.123Z";
    unknown.result = "failed";
    for (const HistoryRecord& record : {FullRecord(), unknown}) {
        const std::string line = HistoryLine(record);
        ASSERT_EQ(line.back(), '\n');
        // The first line end found must be the last character. A raw line break inside a value
        // would split the record for every reader that works line by line.
        EXPECT_EQ(line.find('\n'), line.size() - 1) << "one record, one line";
        HistoryRecord back;
        std::string reason;
        // The parser takes a line without its end, so the final LF is cut off first.
        ASSERT_TRUE(ParseHistoryLine(line.substr(0, line.size() - 1), back, reason)) << reason;
        ExpectSameRecord(back, record);
    }
}

TEST(HistoryRecordTest, UnknownValuesAreNullAndTheImageIsOneObject) {
    HistoryRecord record;
    record.time = "t";
    record.result = "programmed";
    // The object is const, so looking up a key cannot add it: each unknown value must really be
    // written as null, not left out.
    const auto json = HistoryJson(record);
    EXPECT_TRUE(json["serial_number"].is_null());
    EXPECT_TRUE(json["build_before"].is_null());
    EXPECT_TRUE(json["usb"].is_null());
    EXPECT_TRUE(json["code"].is_null());
    EXPECT_TRUE(json["link_latency_ms"].is_null());
    // An ordered_json object keeps its entries in sequence, so this comparison covers the order of
    // the keys as well as their values.
    EXPECT_EQ(json["image"], (nlohmann::ordered_json{{"built_in", true},
                                                     {"file", nullptr},
                                                     {"sha256", nullptr},
                                                     {"signature", nullptr},
                                                     {"key_id", nullptr},
                                                     {"trusted_comment", nullptr},
                                                     {"signature_warning", nullptr}}));
}

// An instrument's replies are bytes; the history stays UTF-8 for every reader.
TEST(HistoryRecordTest, BytesThatAreNotUtf8AreReplaced) {
    HistoryRecord record = FullRecord();
    // The literal is split because a hex escape takes as many hex digits as follow; joined,
    // "\xFE42" would be read as one escape.
    record.serialNumber =
        "SN\xFF\xFE"
        "42";
    HistoryRecord back;
    std::string reason;
    const std::string line = HistoryLine(record);
    ASSERT_TRUE(ParseHistoryLine(line.substr(0, line.size() - 1), back, reason)) << reason;
    // Each of the two bad bytes becomes its own U+FFFD, which is EF BF BD in UTF-8, and the
    // characters around them stay.
    EXPECT_EQ(back.serialNumber,
              "SN\xEF\xBF\xBD\xEF\xBF\xBD"
              "42");
}

// One line that must be turned down, with a piece of the reason that the parser has to give.
struct BadLine {
    const char* name;
    const char* line;
    const char* reasonPart;
};

class BadLineTest : public ::testing::TestWithParam<BadLine> {};

// A false return alone would not show that the line was refused for the right cause, so the reason
// is searched too.
TEST_P(BadLineTest, IsNoRecord) {
    HistoryRecord record;
    std::string reason;
    EXPECT_FALSE(ParseHistoryLine(GetParam().line, record, reason));
    EXPECT_NE(reason.find(GetParam().reasonPart), std::string::npos) << reason;
}

// The torn line and the plain text share a reason because neither parses as JSON. The later rows
// parse, and fail on the top-level type, a missing key or a value of the wrong type, also inside
// the image object. The function at the end names each test after its row, so row names may hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Lines, BadLineTest,
    ::testing::Values(
        BadLine{"Torn", R"({"time":"2026-12-19T18:25:39.123Z","resu)", "not a whole line"},
        BadLine{"NotJson", "history of the station", "not a whole line"},
        BadLine{"NoObject", R"(["programmed"])", "no JSON object"},
        BadLine{"NoTime", R"({"result":"programmed"})", "no \"time\""},
        BadLine{"WrongType", R"({"time":"t","result":"programmed","build_before":"B600"})",
                "\"build_before\" is not a whole number"},
        BadLine{"WrongTypeInImage", R"({"time":"t","result":"failed","image":{"built_in":1}})",
                "\"built_in\" is not true or false"}),
    [](const auto& row) { return std::string(row.param.name); });

// A writer that stopped mid-line, a line from something else, a blank line and a line
// written on Windows: every record is kept, every skipped line named.
TEST(HistoryReadTest, SkipsWhatIsNoRecordAndKeepsTheRest) {
    ScratchFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    HistoryRecord a = FullRecord();
    HistoryRecord b = FullRecord();
    b.serialNumber = "SN2";
    HistoryRecord c = FullRecord();
    c.serialNumber = "SN3";
    std::string lineB = HistoryLine(b);
    // Puts CR before the LF, as a Windows program ends its lines; the reader must not take it for
    // damage.
    lineB.insert(lineB.size() - 1, "\r");
    const std::string path = folder.Write("history.jsonl", HistoryLine(a) +
                                                               R"({"time":"2026-12-19T18)"
                                                               "\n" +
                                                               lineB + "\n" + "garbage\n" +
                                                               HistoryLine(c) + R"({"time":)");
    HistoryContents contents;
    std::error_code error;
    ASSERT_TRUE(ReadHistory(path, contents, error)) << error.message();
    ASSERT_EQ(contents.records.size(), 3u);
    EXPECT_EQ(contents.records[0].serialNumber, a.serialNumber);
    EXPECT_EQ(contents.records[1].serialNumber, "SN2");
    EXPECT_EQ(contents.records[2].serialNumber, "SN3");
    ASSERT_EQ(contents.warnings.size(), 3u);
    // Searching backwards from position 0 tests for a prefix, here the path, the line number
    // counted from 1 and the reason.
    EXPECT_EQ(contents.warnings[0].rfind(path + ":2: skipped, not a whole line", 0), 0u)
        << contents.warnings[0];
    EXPECT_EQ(contents.warnings[1].rfind(path + ":5: skipped", 0), 0u) << contents.warnings[1];
    EXPECT_EQ(contents.warnings[2].rfind(path + ":7: skipped", 0), 0u) << contents.warnings[2];
}

// Reading fails, but with an error that lets a caller tell "nothing recorded yet" from a history
// that cannot be read.
TEST(HistoryReadTest, AHistoryNotYetWrittenSaysSo) {
    ScratchFolder folder;
    HistoryContents contents;
    std::error_code error;
    EXPECT_FALSE(ReadHistory(folder.Path() + "/history.jsonl", contents, error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

// After a writer stopped mid-line the next record still starts a line of its own.
TEST(HistoryWriteTest, ARecordAfterATornLineStartsAFreshLine) {
    ScratchFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    const std::string torn = R"({"time":"2026-12-19T18:25:39.123Z","serial_nu)";
    // The torn text has no line end, so a record simply appended would be glued to it and both
    // would be lost to the reader.
    const std::string path = folder.Write("history.jsonl", HistoryLine(FullRecord()) + torn);
    History history(path);
    std::string tell;
    ASSERT_TRUE(history.Append(FullRecord(), tell)) << history.Failure();
    // The second append meets a file that ends in LF and must not add another one; the exact
    // comparison below would show a blank line.
    ASSERT_TRUE(history.Append(FullRecord(), tell)) << history.Failure();
    EXPECT_EQ(ReadAll(path), HistoryLine(FullRecord()) + torn + "\n" + HistoryLine(FullRecord()) +
                                 HistoryLine(FullRecord()));
    HistoryContents contents;
    std::error_code error;
    ASSERT_TRUE(ReadHistory(path, contents, error));
    // One record from before and two appended; the torn line costs one warning and nothing else.
    EXPECT_EQ(contents.records.size(), 3u);
    EXPECT_EQ(contents.warnings.size(), 1u);
}

// Two levels are missing, "state" and "zanferupdate", so the folders must be made one inside the
// other.
TEST(HistoryWriteTest, TheFolderIsMadeWhenMissing) {
    ScratchFolder folder;
    const std::string path = folder.Path() + "/state/zanferupdate/history.jsonl";
    History history(path);
    std::string tell;
    ASSERT_TRUE(history.Append(FullRecord(), tell)) << history.Failure();
    EXPECT_EQ(ReadAll(path), HistoryLine(FullRecord()));
    EXPECT_TRUE(tell.empty());
}

// The user hears of it once; the reason stays for the report.
void ExpectToldOnce(History& history, const std::string& reasonPart) {
    // The first failure fills the text for the user with the path, while Failure() keeps the
    // system's reason.
    std::string tell;
    EXPECT_FALSE(history.Append(FullRecord(), tell));
    EXPECT_NE(tell.find("could not be written"), std::string::npos) << tell;
    EXPECT_NE(tell.find(history.Path()), std::string::npos) << tell;
    EXPECT_NE(history.Failure().find(reasonPart), std::string::npos) << history.Failure();
    // The same History object remembers that it has told the user. The second append still returns
    // false, so callers can rely on the result, but it leaves the text empty.
    std::string again;
    EXPECT_FALSE(history.Append(FullRecord(), again));
    EXPECT_TRUE(again.empty()) << again;
}

TEST(HistoryWriteTest, AHistoryBehindARegularFileFailsAndIsToldOnce) {
    ScratchFolder folder;
    // A regular file stands where the path needs a folder. This fails with "not a directory" for
    // root as well, unlike missing permissions.
    const std::string file = folder.Write("not-a-folder", "x");
    History history(file + "/history.jsonl");
    ExpectToldOnce(history, std::make_error_code(std::errc::not_a_directory).message());
}

TEST(HistoryWriteTest, AReadOnlyFolderFailsAndIsToldOnce) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root writes into a read-only folder; the failed write is shown by "
                        "the history behind a regular file";
    }
    ScratchFolder folder;
    const std::string readOnly = folder.Path() + "/read-only";
    // Mode 0555 grants no write permission to anyone, and the umask can only take bits away, so
    // the file cannot be created inside.
    ASSERT_EQ(::mkdir(readOnly.c_str(), 0555), 0);
    History history(readOnly + "/history.jsonl");
    ExpectToldOnce(history, std::make_error_code(std::errc::permission_denied).message());
    ::chmod(readOnly.c_str(), 0755);
}

TEST(HistoryWriteTest, NoKnownPlaceFailsAndIsToldOnce) {
    // An empty path stands for no place found. The reason must then name the variable through
    // which the user can set one; the search for the path in the message matches trivially.
    History history("");
    ExpectToldOnce(history, "ZANFER_UPDATE_HISTORY");
}

// What a port's report becomes: the result word, the code only where there is one to
// quote, and what the unit runs afterwards only where that is known.
struct ReportCase {
    const char* name;
    Outcome outcome;
    // Decides whether the report carries the unit's serial number, model, version and build, as it
    // would after a successful query.
    bool identified;
    const char* result;
    // -1 means that there is no code to quote, while 0 is the code of a success.
    int64_t code;
    // Empty when it is not known what the unit now runs; buildAfter is then -1.
    const char* versionAfter;
    int64_t buildAfter;
};

class RecordOfTest : public ::testing::TestWithParam<ReportCase> {};

TEST_P(RecordOfTest, SaysWhatBecameOfTheUnit) {
    const ReportCase& c = GetParam();
    PortReport report;
    report.port.name = "ttyUSB0";
    report.port.devicePath = "/dev/ttyUSB0";
    report.port.usbVendorId = "0403";
    report.identified = c.identified;
    if (c.identified) {
        report.serialNumber = "SN68001234";
        report.model = "6800";
        report.versionBefore = "3.16.2";
        // The report holds the instrument's raw reply with its leading letter; the record must
        // hold the number 600.
        report.buildBefore = "B600";
    }
    report.outcome = c.outcome;
    report.durationSeconds = 12.5;
    // The path is just a name here, as the test appends nothing to the history.
    History history("unused");
    // A version and build other than those the unit had before, so the expected "after" values
    // show which of the two was taken. The program's own version in the record still comes from
    // FirmwareVersionText().
    history.SetFirmware({false, "new.hex", "ab"}, "3.18.2", 650);
    const HistoryRecord r = history.RecordOf(report);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.versionAfter, c.versionAfter);
    EXPECT_EQ(r.buildAfter, c.buildAfter);
    EXPECT_EQ(r.port, "ttyUSB0");
    EXPECT_EQ(r.usbVendorId, "0403");
    EXPECT_EQ(r.image.fileName, "new.hex");
    EXPECT_EQ(r.programVersion, FirmwareVersionText());
    EXPECT_FALSE(r.user.empty());
    // The time is that of the run, so only its form can be checked: the length with milliseconds,
    // and the Z for UTC.
    EXPECT_EQ(r.time.size(), std::string("2026-12-19T18:25:39.123Z").size()) << r.time;
    EXPECT_EQ(r.time.back(), 'Z');
    if (c.identified) {
        EXPECT_EQ(r.buildBefore, 600);
    }
}

// After a success the unit runs the new firmware, 3.18.2 build 650, even if it was never
// identified. Up to date or refused, it keeps what it had. After a failure or a cancellation the
// state is unknown. Outcome::Refused is a command refused at a step and becomes "failed", with
// code 0x1100 + 19 = 4371; the result word "refused" belongs to a rejected model.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, RecordOfTest,
    ::testing::Values(ReportCase{"Programmed", Outcome::Success(), true, "programmed", 0, "3.18.2",
                                 650},
                      ReportCase{"ProgrammedInTheBootLoader", Outcome::Success(), false,
                                 "programmed", 0, "3.18.2", 650},
                      ReportCase{"UpToDate", Outcome::ReportedAs(OutcomeKind::AlreadyCurrent), true,
                                 "up-to-date", -1, "3.16.2", 600},
                      ReportCase{"Refused", Outcome::ReportedAs(OutcomeKind::RejectedModel), true,
                                 "refused", -1, "3.16.2", 600},
                      ReportCase{"FailedWithACode", Outcome::Refused(IspStep::Unlock, 19), true,
                                 "failed", 0x1100 + 19, "", -1},
                      ReportCase{"Cancelled", Outcome::Cancelled(), true, "cancelled",
                                 kIspCancelledOrBadEcho, "", -1},
                      ReportCase{"StoppedUnexpectedly", Outcome::StoppedUnexpectedly(), true,
                                 "failed", -1, "", -1}),
    [](const auto& row) { return std::string(row.param.name); });

// "2026-12-19T18:25:39.123Z": the seconds since midnight.
int SecondsOfDay(const std::string& time) {
    // Relies on the fixed positions in the text: hours at 11, minutes at 14, seconds at 17. The
    // example gives 18 * 3600 + 25 * 60 + 39 = 66339.
    return std::stoi(time.substr(11, 2)) * 3600 + std::stoi(time.substr(14, 2)) * 60 +
           std::stoi(time.substr(17, 2));
}

// A unit that its resident boot loader's watchdog restarts is done that many seconds
// after the record's time; any other unit at the record's time.
TEST(HistoryRecordOfTest, TheDoneTimeFollowsTheRestart) {
    History history("unused");
    // Covers no restart time (-1), an immediate one and one of 90 seconds.
    for (const int64_t restart : {int64_t{-1}, int64_t{0}, int64_t{90}}) {
        SCOPED_TRACE(restart);
        PortReport report;
        report.port.name = "ttyUSB0";
        report.outcome = Outcome::Success();
        report.restartInSeconds = restart;
        const HistoryRecord r = history.RecordOf(report);
        EXPECT_EQ(r.restartInSeconds, restart);
        ASSERT_EQ(r.doneTime.size(), r.time.size()) << r.doneTime;
        // From position 19 on stands the fraction with the Z, ".123Z"; whole seconds are added, so
        // it must not change.
        EXPECT_EQ(r.doneTime.substr(19), r.time.substr(19)) << "the same milliseconds";
        // Adding a day before the remainder carries the difference over midnight: from 23:59:30 to
        // 00:01:00 it is 60 - 86370 + 86400 = 90.
        const int after = (SecondsOfDay(r.doneTime) - SecondsOfDay(r.time) + 86400) % 86400;
        // The record keeps -1 as given, but for the done time it counts as no delay at all.
        EXPECT_EQ(after, std::max<int64_t>(restart, 0));
    }
}

// Either sign of a unit is enough by itself, so one that answers only from its boot loader is
// recorded too. A report with neither flag, such as that of a port with nothing attached, is not.
TEST(HistoryReachTest, OnlyAPortThatReachedAUnitIsRecorded) {
    PortReport report;
    EXPECT_FALSE(ReachedUnit(report));
    report.reachedBootLoader = true;
    EXPECT_TRUE(ReachedUnit(report));
    report.reachedBootLoader = false;
    report.identified = true;
    EXPECT_TRUE(ReachedUnit(report));
}

// Sets the environment's variables for one test and puts them back after it.
class EnvironmentScope {
public:
    // An empty optional removes the variable, which is not the same as setting it to an empty
    // text.
    void Set(const char* name, const std::optional<std::string>& value) {
        // Only the first call for a name saves the old value; a second would otherwise store the
        // test's own value as the original.
        if (!m_saved.count(name)) {
            const char* old = std::getenv(name);
            // Copies the text, because the pointer from getenv may no longer be valid once the
            // variable is changed.
            m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        Put(name, value);
    }
    // Runs also when an assertion leaves the test early, so no later test sees the changed values.
    ~EnvironmentScope() {
        for (const auto& [name, value] : m_saved) {
            Put(name.c_str(), value);
        }
    }

private:
    static void Put(const char* name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    // The original value by variable name; an empty optional marks a variable that was not set and
    // must be removed again.
    std::map<std::string, std::optional<std::string>> m_saved;
};

struct PlaceCase {
    const char* name;
    // The file that the caller names; empty when it names none.
    const char* named;
    std::optional<std::string> variable;  // ZANFER_UPDATE_HISTORY
    std::optional<std::string> stateHome;
    std::optional<std::string> home;
    const char* expected;
};

class HistoryPlaceTest : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(HistoryPlaceTest, FollowsTheNamedFileTheVariableThenTheDefault) {
    const PlaceCase& c = GetParam();
    // Must live until HistoryPath has read the environment, as its destructor undoes the settings.
    EnvironmentScope environment;
    environment.Set("ZANFER_UPDATE_HISTORY", c.variable);
    environment.Set("XDG_STATE_HOME", c.stateHome);
    environment.Set("HOME", c.home);
    EXPECT_EQ(HistoryPath(c.named), c.expected);
}

// The first row sets every source and the named file wins; each later row takes sources away. A
// named file or the variable gives the whole path, whereas the state folder and the home folder
// get the program's subfolder and file name added. An empty variable counts as not set.
INSTANTIATE_TEST_SUITE_P(
    Places, HistoryPlaceTest,
    ::testing::Values(PlaceCase{"NamedFile", "/srv/station/h.jsonl", "/v.jsonl", "/state",
                                "/home/op", "/srv/station/h.jsonl"},
                      PlaceCase{"Variable", "", "/srv/station/h.jsonl", "/state", "/home/op",
                                "/srv/station/h.jsonl"},
                      PlaceCase{"EmptyVariable", "", "", "/state", "/home/op",
                                "/state/zanferupdate/history.jsonl"},
                      PlaceCase{"StateHome", "", std::nullopt, "/state", "/home/op",
                                "/state/zanferupdate/history.jsonl"},
                      PlaceCase{"HomeFallback", "", std::nullopt, std::nullopt, "/home/op",
                                "/home/op/.local/state/zanferupdate/history.jsonl"},
                      // The base directory rules: a relative XDG_STATE_HOME is ignored.
                      PlaceCase{"RelativeStateHome", "", std::nullopt, "state", "/home/op",
                                "/home/op/.local/state/zanferupdate/history.jsonl"}),
    [](const auto& row) { return std::string(row.param.name); });

// Empty input has a digest of its own and must not give an empty text.
TEST(Sha256Test, KnownDigests) {
    EXPECT_EQ(trust::Sha256Hex(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(trust::Sha256Hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Starts the writer program; its pid, or -1.
pid_t StartWriter(const std::string& path, int writer, int count) {
    std::string program = ZANFER_HISTORY_WRITER;
    std::string id = std::to_string(writer);
    std::string n = std::to_string(count);
    // posix_spawn wants pointers to non-const characters and a null pointer at the end. The
    // strings above own the text and must outlive the call, which is why they are named locals.
    std::vector<char*> argv = {program.data(), const_cast<char*>(path.c_str()), id.data(), n.data(),
                               nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    return pid;
}

// The exit status of each writer; -1 for one that had not ended by the deadline (it is
// killed).
std::vector<int> WaitForWriters(const std::vector<pid_t>& pids) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    // Starts at -1, so a writer that never reports back needs no further handling.
    std::vector<int> statuses(pids.size(), -1);
    // Holds indexes into pids, not the pids themselves, so that each status lands in its writer's
    // place.
    std::set<std::size_t> running;
    for (std::size_t i = 0; i < pids.size(); ++i) {
        running.insert(i);
    }
    while (!running.empty() && std::chrono::steady_clock::now() < deadline) {
        for (auto it = running.begin(); it != running.end();) {
            int status = 0;
            // With WNOHANG the call returns 0 at once for a writer that is still running, so one
            // slow writer does not hold up the others or the deadline.
            if (::waitpid(pids[*it], &status, WNOHANG) == pids[*it]) {
                // A writer ended by a signal has no exit status and counts as -1 too.
                statuses[*it] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                // Erasing invalidates the iterator, so the loop goes on from the one that erase
                // returns.
                it = running.erase(it);
            } else {
                ++it;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Waiting after the kill collects the ended process, so none is left behind as a zombie.
    for (std::size_t i : running) {
        ::kill(pids[i], SIGKILL);
        ::waitpid(pids[i], nullptr, 0);
    }
    return statuses;
}

// Eight programs, 200 records each, into one history that starts with a torn line:
// every record whole, each writer's in its own order, nothing lost or doubled.
TEST(HistoryWritersTest, EightProgramsWriteOneHistoryAndEveryRecordIsIntact) {
    constexpr int kWriters = 8;
    constexpr int kRecords = 200;
    ScratchFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    // Has no line end, so whichever writer comes first must finish this line before its own
    // record.
    const std::string path = folder.Write("history.jsonl", R"({"time":"2026-12-19T1)");
    std::vector<pid_t> pids;
    for (int w = 0; w < kWriters; ++w) {
        // All writers are started before any is waited for, so that their appends overlap.
        pids.push_back(StartWriter(path, w, kRecords));
        ASSERT_GT(pids.back(), 0);
    }
    for (int status : WaitForWriters(pids)) {
        EXPECT_EQ(status, 0);
    }
    HistoryContents contents;
    std::error_code error;
    ASSERT_TRUE(ReadHistory(path, contents, error)) << error.message();
    ASSERT_EQ(contents.warnings.size(), 1u) << "only the torn line that was there before";
    EXPECT_EQ(contents.warnings[0].rfind(path + ":1:", 0), 0u) << contents.warnings[0];
    ASSERT_EQ(contents.records.size(), static_cast<std::size_t>(kWriters * kRecords));
    std::map<std::string, int64_t> next;  // per writer, the number its next record carries
    for (const HistoryRecord& record : contents.records) {
        // A new serial number starts at 0 in the map, and each record moves it up by one. A lost,
        // doubled or reordered record therefore breaks the match with the code.
        const int64_t expected = next[record.serialNumber]++;
        EXPECT_EQ(record.code, expected) << record.serialNumber;
        // The digest repeats one letter chosen by the record's number: number 7 gives 'b', as 7 %
        // 6 is 1. Together with the port below it shows up a record pieced together from two.
        EXPECT_EQ(record.image.sha256, std::string(64, static_cast<char>('a' + expected % 6)));
        // Port and serial number must end in the same writer number, so a line mixed from two
        // writers would fail.
        EXPECT_EQ(record.port, "port" + record.serialNumber.substr(1));
    }
    EXPECT_EQ(next.size(), static_cast<std::size_t>(kWriters));
    for (const auto& [serial, count] : next) {
        // The counter has moved once per record, so it now equals the number of records that this
        // writer got into the file.
        EXPECT_EQ(count, kRecords) << serial;
    }
}

}  // namespace
