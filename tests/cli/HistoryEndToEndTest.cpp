// zanfer-update's history as a whole: the built executable updating simulated units
// (zanfer-sim in child processes) into one history file, and --history reading it back
// as lines, CSV and JSON.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/FileIo.h"
#include "tests/cli/CliRunner.h"
#include "tests/cli/HexText.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/SimFixture.h"
#include "update/History.h"

using clitest::CliProcess;
using clitest::CliResult;
using clitest::RunCli;
using testsupport::SimulatorProcess;

namespace {

// The version and build here come back in the expected CSV rows and history lines as 9.1.2, 700
// and B700, so they have to change together.
constexpr const char* kMarker = "ZVER=9.1.2;ZBUILD=700;";

bool Has(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

// Counts without overlap, going on after the end of each match. The piece must not be empty: the
// search would then find the same place again and never end.
std::size_t Count(const std::string& text, const std::string& piece) {
    std::size_t count = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos;
         at = text.find(piece, at + piece.size())) {
        ++count;
    }
    return count;
}

// Text after the last line feed is dropped, and a carriage return stays at the end of its line:
// "a\r\nb" gives just "a\r". The CSV checks rely on that to see the CRLF.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos;
         start = end + 1, end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

// Members are destroyed in reverse order, so the simulators go before the scratch folder that
// holds the links to them.
struct HistoryEndToEnd : ::testing::Test {
    // The final 0 keeps a ZANFER_SIM that is already set, so a caller can point the tests at
    // another simulator.
    static void SetUpTestSuite() { setenv("ZANFER_SIM", ZANFER_SIM_PATH, 0); }

    // A simulated unit with this serial number, reached as <folder>/<name>.
    std::string Add(const std::string& name, const std::string& serial,
                    std::vector<std::string> simArgs = {}) {
        simArgs.insert(simArgs.end(), {"--serial", serial});
        sims.push_back(std::make_unique<SimulatorProcess>(std::move(simArgs)));
        EXPECT_TRUE(sims.back()->Start());
        // The link gives the unit a port name the test chooses, whatever path the simulator got.
        // Creating it fails if the name exists, so a test must use a name once.
        const std::string path = folder.Path() + "/" + name;
        std::error_code error;
        std::filesystem::create_symlink(sims.back()->LinkPath(), path, error);
        EXPECT_FALSE(error) << error.message();
        paths.push_back(path);
        return path;
    }
    std::string Image() { return folder.Write("small.hex", clitest::SmallImage(kMarker)); }
    // The station folder is not made by the fixture, so the first update has to create it along
    // with the file.
    std::string HistoryFile() const { return folder.Path() + "/station/history.jsonl"; }
    // Leaves what a writer stopped in the middle of a record would: a line cut inside a key, with
    // no line feed. The whole file is read and written back, so no run may be appending meanwhile;
    // the test calls this after waiting for its runs. A failed ASSERT here ends this helper, not
    // the test that called it.
    void AppendTornLine() {
        std::error_code error;
        ASSERT_TRUE(platform::AppendLineShared(HistoryFile(), "", error));  // the file exists
        std::string contents;
        ASSERT_TRUE(platform::ReadWholeFile(HistoryFile(), contents, error));
        contents += R"({"time":"2026-12-19T18:25:39.123Z","serial_num)";
        ASSERT_TRUE(
            platform::WriteWholeFile(HistoryFile(), contents.data(), contents.size(), error));
    }

    testsupport::ScratchFolder folder;
    std::vector<std::unique_ptr<SimulatorProcess>> sims;
    std::vector<std::string> paths;
};

// Eight programs updating eight units at once, three rounds into one history, with a
// torn line left between the rounds: every record is whole, --history --csv reads them
// back, --serial picks one unit's, --json is one document.
TEST_F(HistoryEndToEnd, EightUnitsAtOnceInThreeRoundsLeaveEveryRecordWhole) {
    constexpr int kUnits = 8;
    constexpr int kRounds = 3;
    const std::string image = Image();
    std::vector<std::string> ports;
    for (int i = 0; i < kUnits; ++i) {
        ports.push_back(Add("tty" + std::to_string(i), "SN" + std::to_string(i)));
    }
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // All eight programs are started before the first is waited for, so that their updates
        // overlap and their records compete for the one file. --force is needed from the second
        // round on, when the units already have the image's build and would be left alone.
        std::vector<std::unique_ptr<CliProcess>> runs;
        for (const std::string& port : ports) {
            runs.push_back(std::make_unique<CliProcess>(std::vector<std::string>{
                "--port", port, "--json", "--history-file", HistoryFile(), "--image", image,
                "--force", "--bypass-bootloader-check"}));
            ASSERT_TRUE(runs.back()->Start());
        }
        for (auto& run : runs) {
            CliResult r = run->Wait(120000);
            ASSERT_EQ(r.exitStatus, 0) << r.err;
            EXPECT_TRUE(Has(r.out, R"("history":{"file":")" + HistoryFile() + R"(","error":null})"))
                << r.out;
        }
        // Torn lines go in after the first and second rounds but not the last, so both are
        // followed by new records. A record glued to the torn text would be lost and show up as a
        // missing row below.
        if (round + 1 < kRounds) {
            AppendTornLine();
        }
    }

    CliResult csv = RunCli({"--history", "--history-file", HistoryFile(), "--csv"});
    ASSERT_EQ(csv.exitStatus, 0) << csv.err;
    std::vector<std::string> rows = Lines(csv.out);
    // One header and 8 * 3 = 24 records make 25 rows.
    ASSERT_EQ(rows.size(), 1u + kUnits * kRounds) << csv.out;
    EXPECT_EQ(rows[0].rfind("time,program_version,program_release,host,user,port,", 0), 0u);
    // The eight runs of a round may finish in any order, so the loop checks what the rows have in
    // common and not which unit a row belongs to.
    for (std::size_t i = 1; i < rows.size(); ++i) {
        EXPECT_TRUE(Has(rows[i], ",6800,") && Has(rows[i], ",9.1.2,700,false,")) << rows[i];
        EXPECT_TRUE(Has(rows[i], ",programmed,0,")) << rows[i];
        EXPECT_EQ(rows[i].back(), '\r') << "RFC 4180 rows end in CRLF";
    }
    // The two torn lines are named, once each.
    EXPECT_EQ(Count(csv.err, "Warning: " + HistoryFile() + ":"), 2u) << csv.err;

    CliResult one = RunCli({"--history", "--history-file", HistoryFile(), "--serial", "SN3"});
    ASSERT_EQ(one.exitStatus, 0) << one.err;
    std::vector<std::string> lines = Lines(one.out);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kRounds)) << one.out;
    // One unit's records come out in the order of the rounds. The first update starts from the
    // simulator's 3.16.2; the second starts from 9.1.2, which shows that the unit kept what the
    // first had programmed.
    EXPECT_TRUE(Has(lines[0], "  SN3  3.16.2 (B600) -> 9.1.2 (B700)  programmed")) << lines[0];
    EXPECT_TRUE(Has(lines[1], "  SN3  9.1.2 (B700) -> 9.1.2 (B700)  programmed")) << lines[1];

    CliResult json = RunCli({"--history", "--history-file", HistoryFile(), "--json"});
    ASSERT_EQ(json.exitStatus, 0) << json.err;
    // With exceptions turned off, text that is not JSON gives a discarded value, so the test can
    // fail with the output shown instead of throwing.
    auto document = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << json.out;
    ASSERT_EQ(document["records"].size(), static_cast<std::size_t>(kUnits * kRounds));
    // The torn lines are reported apart from the records, so a reader of the JSON learns of them
    // without losing the 24 whole ones.
    EXPECT_EQ(document["skipped"].size(), 2u);
    const auto& first = document["records"][0];
    for (const char* key : {"time",
                            "program_version",
                            "program_release",
                            "host",
                            "user",
                            "port",
                            "device",
                            "usb",
                            "serial_number",
                            "model",
                            "version_before",
                            "build_before",
                            "version_after",
                            "build_after",
                            "image",
                            "result",
                            "code",
                            "duration_seconds",
                            "link_latency_ms",
                            "transfer_mode",
                            "restart_in_s",
                            "done_time"}) {
        EXPECT_TRUE(first.contains(key)) << key;
    }
    // A SHA-256 digest is 32 bytes, written as 64 hexadecimal digits.
    EXPECT_EQ(first["image"]["file"], image);
    EXPECT_EQ(first["image"]["sha256"].get<std::string>().size(), 64u);
}

// Only an update writes a record; --no-history writes none.
TEST_F(HistoryEndToEnd, InfoAndNoHistoryWriteNoRecord) {
    const std::string port = Add("ttyA", "SN1");
    // The history file is named here on purpose: its absence below shows that asking for
    // information creates nothing even where a history could go. The update after it is judged by
    // the null in its report.
    CliResult info = RunCli({"--port", port, "--info", "--history-file", HistoryFile()});
    EXPECT_EQ(info.exitStatus, 0) << info.err;
    CliResult none = RunCli({"--port", port, "--no-history", "--json", "--image", Image(),
                             "--bypass-bootloader-check"});
    EXPECT_EQ(none.exitStatus, 0) << none.err;
    EXPECT_TRUE(Has(none.out, R"("history":null)")) << none.out;
    EXPECT_FALSE(std::filesystem::exists(HistoryFile()));
    // A history that does not exist yet is not an error: the exit status is 0, standard output
    // stays empty for a program reading it, and the note goes to standard error.
    CliResult empty = RunCli({"--history", "--history-file", HistoryFile()});
    EXPECT_EQ(empty.exitStatus, 0);
    EXPECT_EQ(empty.out, "");
    EXPECT_TRUE(Has(empty.err, "no history at " + HistoryFile())) << empty.err;
}

// The environment names the history when no option does.
TEST_F(HistoryEndToEnd, TheEnvironmentNamesTheHistory) {
    const std::string port = Add("ttyA", "SN1");
    // Neither run has --history-file, so the variable alone must lead the update and the later
    // reading to the same file. One line read back shows that they met there.
    CliResult r = RunCli({"--port", port, "--image", Image(), "--bypass-bootloader-check"},
                         {"ZANFER_UPDATE_HISTORY=" + HistoryFile()});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    CliResult read = RunCli({"--history"}, {"ZANFER_UPDATE_HISTORY=" + HistoryFile()});
    EXPECT_EQ(Lines(read.out).size(), 1u) << read.out << read.err;
    EXPECT_TRUE(Has(read.out, "  SN1  3.16.2 (B600) -> 9.1.2 (B700)  programmed")) << read.out;
}

// A history that cannot be written stops no update; the run says so once, also when its
// ports run at once, and the JSON report says why.
TEST_F(HistoryEndToEnd, AHistoryThatCannotBeWrittenIsSaidOnceAndTheUpdatesGoOn) {
    // A plain file stands where the history's folder should be, so the folder cannot be made or
    // opened, whatever rights the user running the test has.
    const std::string blocker = folder.Write("not-a-folder", "x");
    std::vector<std::string> args = {"--history-file", blocker + "/history.jsonl",  "--image",
                                     Image(),          "--bypass-bootloader-check", "--parallel"};
    for (const char* name : {"ttyA", "ttyB"}) {
        args.insert(args.end(), {"--port", Add(name, std::string("SN-") + name)});
    }
    // The arguments are copied so that --json stays out of the quiet run further down.
    std::vector<std::string> json = args;
    json.push_back("--json");
    CliResult r = RunCli(json);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(Count(r.err, "could not be written"), 1u) << r.err;
    // The expected words are taken from the standard library's own error text, not spelled out,
    // since they can differ between platforms.
    const std::string reason = std::make_error_code(std::errc::not_a_directory).message();
    EXPECT_TRUE(Has(r.out, R"("error":")" + reason + R"(")")) << r.out;
    EXPECT_EQ(Count(r.out, R"("result":"programmed")"), 2u) << r.out;
    // Quiet keeps the messages of ports that went well back, but not this one.
    std::vector<std::string> quiet = args;
    // The first run left both units at the image's build, so --force makes this one program them
    // again.
    quiet.insert(quiet.end(), {"--quiet", "--force"});
    CliResult q = RunCli(quiet);
    EXPECT_EQ(q.exitStatus, 0) << q.err;
    // Both streams are added up, so the message may appear on either but just once in total.
    EXPECT_EQ(Count(q.out + q.err, "could not be written"), 1u) << q.out << q.err;
}

// What a spreadsheet and a person read of records with awkward fields: RFC 4180 quotes
// a field with a comma, a quote or a line end; an unknown unit and version read "-" and
// "?"; a code worth quoting follows the result.
TEST_F(HistoryEndToEnd, HistoryQuotesWhatASpreadsheetMustAndMarksWhatIsNotKnown) {
    // This record has the awkward fields: a comma in the serial number, quotes in the image's name
    // and a comma in the backup's. Fields not set here, such as the version after, test how
    // missing values are written.
    HistoryRecord quoted;
    quoted.time = "2026-12-19T18:25:39.123Z";
    quoted.serialNumber = "SN,1";
    quoted.versionBefore = "3.16.2";
    quoted.buildBefore = 600;
    quoted.image = {false, "fw \"new\".hex", "ab"};
    quoted.result = "failed";
    quoted.code = 4103;
    quoted.backupFile = "old, unit.hex";
    quoted.backupSha256 = "cd";
    // The second record has no serial number and no version before, and its code of 0 must not
    // appear in the text.
    HistoryRecord unknown;
    unknown.time = "2026-12-19T18:26:00.000Z";
    unknown.result = "programmed";
    unknown.code = 0;
    unknown.versionAfter = "3.17.17";
    unknown.buildAfter = 614;
    const std::string path =
        folder.Write("history.jsonl", HistoryLine(quoted) + HistoryLine(unknown));

    CliResult csv = RunCli({"--history", "--history-file", path, "--csv"});
    ASSERT_EQ(csv.exitStatus, 0) << csv.err;
    std::vector<std::string> rows = Lines(csv.out);
    ASSERT_EQ(rows.size(), 3u) << csv.out;
    // Quotes inside a quoted field are doubled, so fw "new".hex is written "fw ""new"".hex".
    // Fields that are not set stay empty between their commas, which keeps the columns in place.
    // The expected text runs up to the carriage return, so it also pins the row's last column.
    EXPECT_EQ(
        rows[1].rfind("2026-12-19T18:25:39.123Z,,,,,,,,,,\"SN,1\",,3.16.2,600,,,false,"
                      "\"fw \"\"new\"\".hex\",ab,,,,failed,4103,0.000,,,,,\"old, unit.hex\",cd\r",
                      0),
        0u)
        << rows[1];

    CliResult text = RunCli({"--history", "--history-file", path});
    ASSERT_EQ(text.exitStatus, 0) << text.err;
    // The text form is compared whole. It quotes nothing, so SN,1 appears as it is, and the backup
    // is added just to the line of the record that has one.
    EXPECT_EQ(text.out,
              "2026-12-19T18:25:39.123Z  SN,1  3.16.2 (B600) -> ?  failed (EC 4103)  backup old, "
              "unit.hex (SHA-256 cd)\n"
              "2026-12-19T18:26:00.000Z  -  ? -> 3.17.17 (B614)  programmed\n");
}

}  // namespace
