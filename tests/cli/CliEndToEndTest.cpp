// zanfer-update as a whole: the built executable against simulated instruments
// (zanfer-sim in a child process), judged by exit status, output and the simulator's
// own record of what reached it.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <regex>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include <nlohmann/json.hpp>

#include "platform/SerialDevice.h"
#include "tests/cli/CliRunner.h"
#include "tests/cli/HexText.h"
#include "tests/support/PtyPair.h"
#include "tests/support/SimFixture.h"
#include "update/RunState.h"

using clitest::CliProcess;
using clitest::CliResult;
using clitest::LineSettings;
using clitest::RunCli;
using clitest::SetUnusualSettings;
using testsupport::SimulatorProcess;

namespace {

constexpr const char* kPortInUse =
    "Unable to open the COM port for communications. This can be caused by another "
    "application using the COM port. Close any programs that might be using the port and "
    "try again.";

bool Has(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

// The document is one object whose brackets balance outside strings.
bool LooksLikeOneJsonObject(const std::string& text) {
    int depth = 0;
    bool inString = false;
    size_t end = text.find_last_not_of("\n");
    if (text.empty() || text[0] != '{' || end == std::string::npos || text[end] != '}') {
        return false;
    }
    for (size_t i = 0; i <= end; ++i) {
        char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth == 0 && i != end) {
                return false;
            }
        }
    }
    return depth == 0 && !inString;
}

struct CliEndToEnd : ::testing::Test {
    static void SetUpTestSuite() { setenv("ZANFER_SIM", ZANFER_SIM_PATH, 0); }

    // A simulator with these extra arguments, started.
    std::unique_ptr<SimulatorProcess> Sim(std::vector<std::string> args = {}) {
        auto sim = std::make_unique<SimulatorProcess>(std::move(args));
        EXPECT_TRUE(sim->Start());
        return sim;
    }
    std::string Folder() {
        if (m_folder.empty()) {
            char name[] = "/tmp/zanfer-cli-test-XXXXXX";
            m_folder = mkdtemp(name);
        }
        return m_folder;
    }
    std::string WriteFile(const std::string& name, const std::string& content) {
        std::string path = Folder() + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    void TearDown() override {
        if (!m_folder.empty()) {
            std::system(("rm -rf " + m_folder).c_str());
        }
    }
    std::string m_folder;
};

}  // namespace

// The second line names the model served and the firmware carried, each once.
TEST_F(CliEndToEnd, TheVersionNamesTheCarriedFirmwareAndTheProgramsRelease) {
    CliResult r = RunCli({"--version"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(
        r.out.starts_with("zanfer-update 3.17.17 (B614)\nCarries 6800 firmware v3.17.17 "
                          "(B614); release "))
        << r.out;
}

TEST_F(CliEndToEnd, OldFirmwareIsUpgradedAndTheJsonTellsItAll) {
    auto sim = Sim();
    CliResult r = RunCli({"--port", sim->LinkPath(), "--json"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(LooksLikeOneJsonObject(r.out)) << r.out;
    for (
        const char* piece :
        {R"("device":")", R"("serial_number":"SN68001234")", R"("model":"6800")",
         R"("version_before":"3.16.2")", R"("build_before":600,)", R"("version_after":"3.17.17")",
         R"("outcome":0,)", R"("result":"programmed")", R"("exit_status":0)",
         R"("duration_seconds":)", R"("link_latency_ms":)", R"("restart_in_s":null)",
         R"("messages":["SN68001234 on ttySIM0 successfully upgraded from 3.16.2 to current version."])"}) {
        EXPECT_TRUE(Has(r.out, piece)) << piece << "\n" << r.out;
    }
    EXPECT_TRUE(Has(r.out, sim->LinkPath()));
    // The human text went to stderr, the document alone to stdout.
    EXPECT_TRUE(Has(r.err, "successfully upgraded")) << r.err;
    EXPECT_TRUE(Has(r.err, "progress 100%")) << r.err;
    ASSERT_TRUE(sim->Stop());
    EXPECT_NE(sim->Record().FindCommand("G 0 A"), nullptr);
}

// Through the resident boot loader the unit stays silent until its watchdog restarts
// it: the human text and the document both say how long, in the same whole seconds.
TEST_F(CliEndToEnd, AUnitThatRestartsByItselfIsSaidToWithTheSecondsLeft) {
    auto sim = Sim({"--resident-boot-loader"});
    CliResult r = RunCli({"--port", sim->LinkPath(), "--json"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(Has(r.out, R"("result":"programmed")")) << r.out;
    std::smatch json;
    ASSERT_TRUE(std::regex_search(r.out, json, std::regex(R"("restart_in_s":(\d+))"))) << r.out;
    const int seconds = std::stoi(json[1].str());
    // The carried image's watchdog is 197 s at 38400 baud; the download took some of it.
    EXPECT_GT(seconds, 0);
    EXPECT_LE(seconds, 197);
    EXPECT_TRUE(Has(r.err, "ttySIM0: programmed\n")) << r.err;
    EXPECT_TRUE(Has(r.err, "ttySIM0: The unit restarts by itself in about " +
                               std::to_string(seconds) + " s.\n"))
        << r.err;
}

TEST_F(CliEndToEnd, AUnitWaitingInItsBootLoaderIsProgrammedWithoutIdentification) {
    auto sim = Sim({"--blank"});
    CliResult r = RunCli({"--port", sim->LinkPath(), "--json"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(Has(r.out,
                    "Instrument on ttySIM0 successfully loaded current version through "
                    "bootloader."))
        << r.out;
    EXPECT_TRUE(Has(r.out, R"("serial_number":null)")) << r.out;
    EXPECT_TRUE(Has(r.out, R"("version_after":"3.17.17")")) << r.out;
}

TEST_F(CliEndToEnd, AUnitThatRunsTheBuiltInBuildIsLeftAloneWithStatusZero) {
    auto sim = Sim({"--fault", "current-build"});
    CliResult r = RunCli({"--port", sim->LinkPath(), "--json"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(Has(r.out, R"("result":"up-to-date")")) << r.out;
    EXPECT_TRUE(Has(r.out, "already running latest firmware of firmware.")) << r.out;
    EXPECT_TRUE(Has(r.out, R"("outcome":null)")) << r.out;
    EXPECT_FALSE(Has(r.out + r.err, std::to_string(OUTCOME_ALREADY_REPORTED)));
    EXPECT_FALSE(Has(r.err, "EC ")) << r.err;
}

// What the sequence found and told in words ends with a result word, never with a code
// that means nothing to the factory.
TEST_F(CliEndToEnd, EachRefusalFailsWithStatusOneAndItsResultWord) {
    struct Case {
        std::vector<std::string> simArgs;
        const char* message;
        const char* result;
    };
    const Case cases[] = {
        {{"--fault", "other-family"}, "An Zanfer Instruments controller was detected", "refused"},
        {{"--fault", "other-model"}, "A 6800 was not detected.", "refused"},
        {{"--fault", "flash-type"}, "Your instrument does not support this firmware.", "refused"},
        {{"--fault", "newer-build"}, "is running a new verison of firmware.", "newer-build"},
        {{"--fault", "silent"}, "Unable to communicate with the instrument.", "no-instrument"},
    };
    for (const auto& c : cases) {
        auto sim = Sim(c.simArgs);
        CliResult r = RunCli({"--port", sim->LinkPath(), "--json", "--bypass-bootloader-check"});
        EXPECT_EQ(r.exitStatus, 1) << c.message << "\n" << r.err;
        EXPECT_TRUE(Has(r.out, c.message)) << r.out;
        EXPECT_TRUE(Has(r.out, std::string(R"("result":")") + c.result + "\"")) << r.out;
        EXPECT_TRUE(Has(r.out, R"("outcome":null)")) << r.out;
        EXPECT_TRUE(Has(r.err, std::string("ttySIM0: ") + c.result + "\n")) << r.err;
        EXPECT_FALSE(Has(r.err, "EC ")) << r.err;
        EXPECT_FALSE(Has(r.out + r.err, std::to_string(OUTCOME_ALREADY_REPORTED)));
        ASSERT_TRUE(sim->Stop());
        // Refused units are never switched into their boot loader.
        EXPECT_EQ(sim->Record().FindCommand("FLASHSTARTUPDATE"), nullptr) << c.message;
    }
}

TEST_F(CliEndToEnd, APortInUseIsReportedAsUnavailableWithoutACode) {
    auto sim = Sim();
    platform::SerialDevice holder;
    ASSERT_TRUE(holder.Open(sim->LinkPath())) << holder.LastError().code.message();
    CliResult r = RunCli({"--port", sim->LinkPath(), "--json"});
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    EXPECT_TRUE(Has(r.out, kPortInUse)) << r.out;
    EXPECT_TRUE(Has(r.out, R"("result":"port-unavailable")")) << r.out;
    EXPECT_TRUE(Has(r.err, "ttySIM0: port-unavailable\n")) << r.err;
    EXPECT_FALSE(Has(r.err, "EC ")) << r.err;
}

// Auto mode on an ordinary PC: ports with nothing on them are passed over, and the run
// is judged by the instruments it found.
TEST_F(CliEndToEnd, AllSkipsPortsWithoutAnInstrumentAndJudgesTheOnesFound) {
    auto good = Sim();
    auto empty = Sim({"--fault", "silent"});
    std::string both = "ZANFER_UPDATE_PORTS=" + empty->LinkPath() + ":" + good->LinkPath();
    CliResult r = RunCli({"--all", "--json"}, {both});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(LooksLikeOneJsonObject(r.out)) << r.out;
    // The test's two ports and no other: the machine's own are hidden from the suite.
    const nlohmann::json document = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(document.is_object()) << r.out;
    EXPECT_EQ(document["ports"].size(), 2u) << r.out;
    size_t skipped = r.out.find(R"("device":")" + empty->LinkPath());
    size_t found = r.out.find(R"("device":")" + good->LinkPath());
    ASSERT_NE(skipped, std::string::npos) << r.out;
    ASSERT_NE(found, std::string::npos) << r.out;
    EXPECT_NE(r.out.find(R"("result":"no-instrument","skipped":true)", skipped), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(R"("result":"programmed","skipped":false)", found), std::string::npos)
        << r.out;
    EXPECT_TRUE(Has(r.err, "ttySIM0: skipped, no-instrument")) << r.err;
    EXPECT_FALSE(Has(r.err, "EC ")) << r.err;

    EXPECT_FALSE(Has(r.err, "Turn off the unit")) << "ports with nothing on them are no news";

    // With nothing found at all, the run fails, and a unit that may be there is hinted at.
    // A named path that is not there is no port of the run, and is said to be left out.
    const std::string absent = Folder() + "/ttyNotYet";
    std::string none = "ZANFER_UPDATE_PORTS=" + empty->LinkPath() + ":" + absent;
    CliResult nothing = RunCli({"--all"}, {none});
    EXPECT_EQ(nothing.exitStatus, 1) << nothing.err;
    EXPECT_TRUE(Has(nothing.out, "ttySIM0: skipped, no-instrument")) << nothing.out;
    EXPECT_TRUE(Has(nothing.err, "Turn off the unit")) << nothing.err;
    EXPECT_TRUE(Has(nothing.err, "Notice: " + absent +
                                     " is named in ZANFER_UPDATE_PORTS but not present; it is "
                                     "left out."))
        << nothing.err;
    EXPECT_FALSE(Has(nothing.out + nothing.err, "ttyNotYet:")) << nothing.out << nothing.err;

    // A unit found and refused fails the run even beside a good one.
    auto other = Sim({"--fault", "other-model"});
    std::string mixed = "ZANFER_UPDATE_PORTS=" + good->LinkPath() + ":" + other->LinkPath();
    CliResult refused = RunCli({"--all", "--bypass-bootloader-check"}, {mixed});
    EXPECT_EQ(refused.exitStatus, 1) << refused.err;
    EXPECT_TRUE(Has(refused.out, "ttySIM0: up-to-date")) << refused.out;
    EXPECT_TRUE(Has(refused.err, "ttySIM0: refused")) << refused.err;
}

// An instrument that was found, switched into its boot loader and then could not be
// programmed (here its port vanished, as when the adapter re-enumerates) is no empty
// port: it fails the run and is never called skipped.
TEST_F(CliEndToEnd, AllFailsForAUnitFoundAndThenUnreachable) {
    // The discovery and the switch-over, byte for byte: "\r\nTERMINAL OFF\r\n" (16),
    // "*IDN?\r\n" (7), "SN?\n" (4), "MODEL?\n" (7), "VER?\n" (5), "BUILD?\n" (7),
    // "CALDATE?\n" (9), "\nERR?\n" (6), "\nFLASHTYPE?;ERR?\n" (17), "ERR?\r\n" (6),
    // "\r\nFLASHSHOWDISPLAY\r\n" (20), "\r\nFLASHSTARTUPDATE\r\n" (20).
    constexpr int kUpToTheSwitchOver = 124;
    for (bool parallel : {false, true}) {
        SCOPED_TRACE(parallel ? "--parallel" : "in turn");
        auto sim = Sim({"--hang-up-after", std::to_string(kUpToTheSwitchOver)});
        std::vector<std::string> args = {"--all", "--json", "--bypass-bootloader-check"};
        if (parallel) {
            args.push_back("--parallel");
        }
        CliResult r = RunCli(args, {"ZANFER_UPDATE_PORTS=" + sim->LinkPath()});
        EXPECT_EQ(r.exitStatus, 1) << r.err;
        EXPECT_TRUE(LooksLikeOneJsonObject(r.out)) << r.out;
        EXPECT_TRUE(Has(r.out, "Firmware update for SN68001234 on ttySIM0 failed.")) << r.out;
        EXPECT_TRUE(Has(r.out, R"("result":"port-unavailable","skipped":false)")) << r.out;
        EXPECT_FALSE(Has(r.err, "ttySIM0: skipped")) << r.err;
        EXPECT_TRUE(Has(r.err, "ttySIM0: port-unavailable (EC 256)")) << r.err;
        sim->Stop();
        EXPECT_NE(sim->Record().FindCommand("FLASHSTARTUPDATE"), nullptr);
    }
}

// Two catalog entries that lead to one device are one port: it is updated once.
TEST_F(CliEndToEnd, AllUpdatesADeviceListedTwiceOnce) {
    for (bool parallel : {false, true}) {
        SCOPED_TRACE(parallel ? "--parallel" : "in turn");
        auto sim = Sim();
        const std::string alias = Folder() + "/alias" + (parallel ? "P" : "S");
        std::filesystem::create_symlink(sim->LinkPath(), alias);
        std::vector<std::string> args = {"--all", "--json", "--bypass-bootloader-check"};
        if (parallel) {
            args.push_back("--parallel");
        }
        CliResult r = RunCli(args, {"ZANFER_UPDATE_PORTS=" + sim->LinkPath() + ":" + alias});
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_TRUE(Has(r.out, R"("device":")" + sim->LinkPath())) << r.out;
        EXPECT_FALSE(Has(r.out, R"("device":")" + alias)) << r.out;
        EXPECT_TRUE(Has(r.err, "it is updated once")) << r.err;
        ASSERT_TRUE(sim->Stop());
        int switchOvers = 0;
        for (const std::string& command : sim->Record().Commands()) {
            switchOvers += command == "FLASHSTARTUPDATE" ? 1 : 0;
        }
        EXPECT_EQ(switchOvers, 1);
    }
}

// No port at all is a result too: a script that asked for JSON gets its document. The
// suite runs where the machine's own serial ports are hidden (ctest's launcher,
// tests/support/machine-ports-hidden.sh), so that --all never probes them: the list holds
// none.
TEST_F(CliEndToEnd, JsonIsOneDocumentAlsoWithoutAnyPort) {
    CliResult list = RunCli({"--list", "--json"}, {"ZANFER_UPDATE_PORTS="});
    ASSERT_TRUE(Has(list.out, R"({"ports":[]})"))
        << "the machine's own ports are listed, and --all would probe them: " << list.out;
    for (bool info : {false, true}) {
        std::vector<std::string> args = {"--all", "--json"};
        if (info) {
            args.push_back("--info");
        }
        CliResult r = RunCli(args, {"ZANFER_UPDATE_PORTS="});
        EXPECT_EQ(r.exitStatus, 1) << r.err;
        EXPECT_TRUE(LooksLikeOneJsonObject(r.out)) << r.out;
        EXPECT_TRUE(Has(r.out, R"("ports":[])")) << r.out;
        EXPECT_TRUE(Has(r.out, R"("exit_status":1)")) << r.out;
        EXPECT_TRUE(Has(r.err, "No serial ports found")) << r.err;
    }
}

TEST_F(CliEndToEnd, SeveralPortsAreHandledInTurnAndOneFailureFailsTheRun) {
    auto good = Sim();
    auto silent = Sim({"--fault", "silent"});
    CliResult r = RunCli({"--port", good->LinkPath(), "--port", silent->LinkPath(), "--json",
                          "--bypass-bootloader-check"});
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    size_t first = r.out.find(R"("device":")" + good->LinkPath());
    size_t second = r.out.find(R"("device":")" + silent->LinkPath());
    ASSERT_NE(first, std::string::npos) << r.out;
    ASSERT_NE(second, std::string::npos) << r.out;
    EXPECT_LT(first, second);
    EXPECT_LT(r.out.find(R"("result":"programmed")", first), second) << r.out;
    EXPECT_NE(r.out.find(R"("result":"no-instrument","skipped":false)", second), std::string::npos)
        << r.out;
}

TEST_F(CliEndToEnd, QuietSaysNothingButTheReasonOfAFailure) {
    auto silent = Sim({"--fault", "silent"});
    CliResult r = RunCli({"--port", silent->LinkPath(), "--quiet", "--bypass-bootloader-check"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(Has(r.err, "ttySIM0: No instrument found on ttySIM0.")) << r.err;
    EXPECT_TRUE(Has(r.err, "ttySIM0: no-instrument")) << r.err;
    // A unit a failed run left in its boot loader answers nothing until a power cycle.
    EXPECT_TRUE(Has(r.err, "Turn off the unit, wait a few seconds, then turn it back on")) << r.err;
}

TEST_F(CliEndToEnd, AProgrammingFailurePrintsTheProgrammersCode) {
    // The boot loader refuses every prepare with status 9 (sector not prepared... any
    // refusal will do): the download ends with 0x1200 + 9.
    auto sim = Sim({"--refuse", "P:9:always"});
    CliResult r = RunCli({"--port", sim->LinkPath()});
    EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "Firmware update for SN68001234 on ttySIM0 failed.")) << r.out;
    EXPECT_TRUE(Has(r.err, "ttySIM0: failed (EC " + std::to_string(0x1200 + 9) + ")")) << r.err;
    // The next step, as the dialog gives it before its retry.
    EXPECT_TRUE(Has(r.err, "Next: the unit may be waiting in its boot loader. Turn it off"))
        << r.err;
}

TEST_F(CliEndToEnd, TraceShowsTheProgrammersDebugOutputOnStderr) {
    auto sim = Sim({"--fault", "current-build"});
    // Forced, so that the download runs; its own levels admit synchronisation and progress.
    CliResult traced = RunCli({"--port", sim->LinkPath(), "--force", "--trace"});
    EXPECT_EQ(traced.exitStatus, 0) << traced.err;
    EXPECT_TRUE(Has(traced.err, "Synchronizing (ESC to abort)")) << traced.err;
    EXPECT_TRUE(Has(traced.err, "Sector 1: ")) << traced.err;
    EXPECT_FALSE(Has(traced.out, "Synchronizing")) << traced.out;
    EXPECT_FALSE(Has(traced.err, "Sending ")) << "level 4 is never the programmer's own";
    CliResult plain = RunCli({"--port", sim->LinkPath(), "--force"});
    EXPECT_EQ(plain.exitStatus, 0) << plain.err;
    EXPECT_FALSE(Has(plain.err, "Synchronizing")) << plain.err;
}

TEST_F(CliEndToEnd, TraceWithALevelAddsEveryMessageUpToIt) {
    auto sim = Sim();
    std::string image = WriteFile("small.hex", clitest::SmallImage("ZVER=9.1.2;ZBUILD=700;"));
    CliResult r = RunCli(
        {"--port", sim->LinkPath(), "--image", image, "--trace=4", "--bypass-bootloader-check"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(Has(r.err, "RecordLength = 20")) << "the image load's level 4";
    EXPECT_TRUE(Has(r.err, "Sending '")) << "every text sent, level 4";
    EXPECT_FALSE(Has(r.err, "Read(Length=")) << "level 5 stays out";
}

TEST_F(CliEndToEnd, InfoIdentifiesAndProgramsNothing) {
    auto sim = Sim();
    CliResult r = RunCli({"--port", sim->LinkPath(), "--info"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    for (const char* piece :
         {"serial number     SN68001234", "model             6800", "version           3.16.2",
          "build             B600", "calibration date  2026-03-14", "flash type        1,0,0,0",
          "The built-in firmware 3.17.17 (B614) would be installed"}) {
        EXPECT_TRUE(Has(r.out, piece)) << piece << "\n" << r.out;
    }
    CliResult json = RunCli({"--port", sim->LinkPath(), "--info", "--json"});
    EXPECT_EQ(json.exitStatus, 0);
    EXPECT_TRUE(LooksLikeOneJsonObject(json.out)) << json.out;
    EXPECT_TRUE(Has(json.out, R"("would_install":true)")) << json.out;
    EXPECT_TRUE(Has(json.out, R"("build":600,)")) << json.out;
    ASSERT_TRUE(sim->Stop());
    EXPECT_EQ(sim->Record().FindCommand("FLASHSTARTUPDATE"), nullptr);
    EXPECT_TRUE(sim->Record().CommandsIn("isp").empty());
}

// A unit whose replies come after the query's time-out (a busy instrument, a network
// serial server): no reply is taken for another question's, and the unit is judged by
// its own texts.
TEST_F(CliEndToEnd, InfoOnAUnitThatAnswersLateReadsItsOwnTexts) {
    for (const char* delayMs : {"520", "700"}) {
        SCOPED_TRACE(delayMs);
        auto sim = Sim({"--reply-delay-ms", delayMs});
        CliResult r = RunCli({"--port", sim->LinkPath(), "--info", "--json"});
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_TRUE(LooksLikeOneJsonObject(r.out)) << r.out;
        for (const char* piece :
             {R"("serial_number":"SN68001234")", R"("model":"6800")", R"("version":"3.16.2")",
              R"("build":600,)", R"("calibration_date":"2026-03-14")", R"("flash_type":"1,0,0,0")",
              R"("verdict":"install")"}) {
            EXPECT_TRUE(Has(r.out, piece)) << piece << "\n" << r.out;
        }
    }
}

// --info's word for each verdict is the result the update would end with.
TEST_F(CliEndToEnd, InfoGivesEachVerdictTheUpdatesResultWord) {
    const struct {
        const char* fault;
        const char* verdict;
    } cases[] = {
        {"newer-build", R"("verdict":"newer-build")"},
        {"current-build", R"("verdict":"up-to-date")"},
        {"other-model", R"("verdict":"refused")"},
        {"other-family", R"("verdict":"refused")"},
        {"flash-type", R"("verdict":"refused")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        auto sim = Sim({"--fault", c.fault});
        CliResult r = RunCli({"--port", sim->LinkPath(), "--info", "--json"});
        EXPECT_TRUE(Has(r.out, c.verdict)) << r.out;
    }
}

// An identification that disagrees with the single queries, even when asked again:
// the unit is neither judged another model nor programmed.
TEST_F(CliEndToEnd, AnIdentificationThatDisagreesIsNoRefusal) {
    auto sim = Sim({"--idn-reply", "Zanfer Instruments,7100,SN1,1.0"});
    CliResult r = RunCli({"--port", sim->LinkPath(), "--info", "--json"});
    EXPECT_TRUE(Has(r.out, R"("verdict":"failed")")) << r.out;
    EXPECT_TRUE(Has(r.out, "answers too slowly or inconsistently")) << r.out;
    EXPECT_FALSE(Has(r.out, "refused")) << r.out;
    ASSERT_TRUE(sim->Stop());
    EXPECT_EQ(sim->Record().FindCommand("FLASHSTARTUPDATE"), nullptr);
}

TEST_F(CliEndToEnd, ListShowsThePortsNamedInTheEnvironment) {
    auto first = Sim();
    auto second = Sim();
    std::string ports = "ZANFER_UPDATE_PORTS=" + first->LinkPath() + ":" + second->LinkPath();
    CliResult r = RunCli({"--list"}, {ports});
    EXPECT_EQ(r.exitStatus, 0);
    size_t a = r.out.find("ttySIM0  " + first->LinkPath());
    size_t b = r.out.find("ttySIM0  " + second->LinkPath());
    EXPECT_NE(a, std::string::npos) << r.out;
    EXPECT_NE(b, std::string::npos) << r.out;
    EXPECT_LT(a, b);
    CliResult json = RunCli({"--list", "--json"}, {ports});
    EXPECT_TRUE(LooksLikeOneJsonObject(json.out)) << json.out;
    EXPECT_TRUE(Has(json.out, R"("device":")" + second->LinkPath() + "\"")) << json.out;
    // Without a choice the ports are listed and the way to choose is told.
    CliResult none = RunCli({}, {ports});
    EXPECT_EQ(none.exitStatus, 2);
    EXPECT_TRUE(Has(none.err, first->LinkPath()) && Has(none.err, "--port")) << none.err;
}

// A path of the environment that is not there (a simulator not started yet) is not
// offered as a port: the list says it is absent, and naming it says it does not exist,
// not that another program holds it.
TEST_F(CliEndToEnd, ANamedPathThatIsNotThereIsToldAbsent) {
    testsupport::PtyPair pty;
    ASSERT_TRUE(pty.IsValid());
    const std::string here = Folder() + "/ttyHere";
    std::filesystem::create_symlink(pty.SlavePath(), here);
    const std::string absent = Folder() + "/ttySIM9";
    const std::string ports = "ZANFER_UPDATE_PORTS=" + here + ":" + absent;

    CliResult list = RunCli({"--list"}, {ports});
    EXPECT_EQ(list.exitStatus, 0) << list.err;
    EXPECT_TRUE(Has(list.out, "ttyHere  " + here + "\n")) << list.out;
    EXPECT_FALSE(Has(list.out, "ttySIM9  " + absent)) << list.out;
    EXPECT_TRUE(Has(list.out, "Not present: " + absent + " (named in ZANFER_UPDATE_PORTS"))
        << list.out;

    CliResult json = RunCli({"--list", "--json"}, {ports});
    EXPECT_TRUE(LooksLikeOneJsonObject(json.out)) << json.out;
    EXPECT_TRUE(Has(json.out, R"("device":")" + here + "\"")) << json.out;
    EXPECT_TRUE(Has(json.out, R"("not_present":[{"name":"ttySIM9","device":")" + absent + "\"}]"))
        << json.out;

    struct Case {
        std::vector<std::string> env;
        std::string port;
        std::string reason;
    };
    const Case cases[] = {
        {{ports}, absent, absent + " is named in ZANFER_UPDATE_PORTS but does not exist"},
        {{ports}, "ttySIM9", absent + " is named in ZANFER_UPDATE_PORTS but does not exist"},
        {{"ZANFER_UPDATE_PORTS="}, absent, "no such port or device exists"},
        {{"ZANFER_UPDATE_PORTS="}, "ttyNOPE9", "no such port or device exists"},
    };
    for (const Case& c : cases) {
        for (bool asJson : {false, true}) {
            std::vector<std::string> args = {"--port", c.port};
            if (asJson) {
                args.push_back("--json");
            }
            CliResult r = RunCli(args, c.env);
            EXPECT_EQ(r.exitStatus, 2) << c.port << "\n" << r.out << r.err;
            EXPECT_TRUE(Has(r.err, "no port '" + c.port + "': " + c.reason)) << r.err;
            EXPECT_FALSE(Has(r.out + r.err, "Connecting")) << r.out << r.err;
            EXPECT_FALSE(Has(r.out + r.err, kPortInUse)) << r.out << r.err;
            EXPECT_FALSE(Has(r.out, "port-unavailable")) << r.out;
            if (asJson) {
                EXPECT_TRUE(LooksLikeOneJsonObject(r.out)) << r.out;
                EXPECT_TRUE(Has(r.out, R"("error":"zanfer-update: no port ')")) << r.out;
            }
        }
    }
}

// A port that was there when it was named and had gone when its turn came: its open
// finds nothing, and the words say so beside the sequence's own.
TEST_F(CliEndToEnd, APortThatWentAwayBeforeItsTurnIsSaidToBeGone) {
    auto silent = Sim({"--fault", "silent"});
    testsupport::PtyPair pty;
    ASSERT_TRUE(pty.IsValid());
    const std::string later = Folder() + "/ttyLater";
    std::filesystem::create_symlink(pty.SlavePath(), later);
    CliProcess cli({"--port", silent->LinkPath(), "--port", later, "--bypass-bootloader-check"});
    ASSERT_TRUE(cli.Start());
    // The first port's discovery waits out its deadlines on a unit that never answers.
    ASSERT_TRUE(cli.WaitForOutput("Connected to ttySIM0, doing discovery", 60000));
    std::filesystem::remove(later);
    CliResult r = cli.Wait(120000);
    EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "Unable to open ttyLater.")) << r.out;
    EXPECT_TRUE(Has(r.err, later + " does not exist (any more): the unit was unplugged")) << r.err;
    EXPECT_TRUE(Has(r.err, "ttyLater: port-unavailable")) << r.err;
}

// Behind an adapter whose latency timer stays at 16 ms, with no watchdog to outlast, the
// run keeps waiting for each line and says once what that costs and that --fast streams;
// the JSON carries what it measured. --fast streams and has nothing to say about it.
TEST_F(CliEndToEnd, ASlowAdapterIsMeasuredAndTold) {
    auto sim = Sim({"--baud", "38400", "--usb-latency", "16"});
    // Some 4 KiB: long enough for the wait per line to count (on a 120-byte image it does
    // not, and nothing is said).
    std::string image =
        WriteFile("4k.hex", clitest::SmallImage("ZVER=9.1.2;ZBUILD=700;" + std::string(4000, '.')));
    CliResult r = RunCli({"--port", sim->LinkPath(), "--image", image, "--json"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(Has(r.err, "The USB adapter holds replies back for about")) << r.err;
    // The words end with this front end's own way to a stream.
    EXPECT_TRUE(Has(r.err,
                    "latency timer of FTDI adapters to 1 ms. Run with --fast to stream "
                    "the data lines."))
        << r.err;
    std::smatch latency;
    ASSERT_TRUE(std::regex_search(r.out, latency, std::regex(R"("link_latency_ms":([0-9.]+))")))
        << r.out;
    EXPECT_GE(std::stod(latency[1]), 8.0);
    CliResult fast = RunCli({"--port", sim->LinkPath(), "--image", image, "--fast", "--force"});
    EXPECT_EQ(fast.exitStatus, 0) << fast.err;
    EXPECT_FALSE(Has(fast.err, "holds replies back")) << fast.err;
}

TEST_F(CliEndToEnd, AnImageFileIsProgrammedWithTheVersionOfItsMarker) {
    auto sim = Sim();
    std::string image = WriteFile("small.hex", clitest::SmallImage("ZVER=9.1.2;ZBUILD=700;"));
    CliResult r = RunCli({"--port", sim->LinkPath(), "--image", image, "--json"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(Has(r.out, R"("version_after":"9.1.2")")) << r.out;
    EXPECT_TRUE(Has(r.out, R"("firmware":{"version":"9.1.2","build":700,"built_in":false,)"))
        << r.out;
    // The unit now runs build 700, which the build test of the next run sees.
    CliResult again = RunCli({"--port", sim->LinkPath(), "--image", image});
    EXPECT_EQ(again.exitStatus, 0) << again.err;
    EXPECT_TRUE(Has(again.out, "already running latest firmware")) << again.out;

    std::string unmarked = WriteFile("plain.hex", clitest::SmallImage("no marker here"));
    CliResult forced = RunCli({"--port", sim->LinkPath(), "--image", unmarked});
    EXPECT_EQ(forced.exitStatus, 0) << forced.err;
    EXPECT_TRUE(Has(forced.err, "build test is skipped")) << forced.err;
    EXPECT_TRUE(Has(forced.out, "successfully upgraded from 9.1.2")) << forced.out;
}

TEST_F(CliEndToEnd, ABadImageIsRefusedBeforeAnyByteReachesThePort) {
    auto sim = Sim();
    std::string good = clitest::SmallImage("ZVER=9.1.2;ZBUILD=700;");
    std::string bad = good;
    size_t third = 0;
    for (int i = 0; i < 3; ++i) {
        third = bad.find('\n', third) + 1;
    }
    bad[bad.find('\r', third) - 1] ^= 1;  // last checksum digit of line 4
    std::string badPath = WriteFile("bad.hex", bad);
    CliResult r = RunCli({"--port", sim->LinkPath(), "--image", badPath});
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_TRUE(Has(r.err, badPath + ":4: checksum")) << r.err;
    EXPECT_TRUE(Has(r.err, "nothing was sent")) << r.err;

    // The file as a whole: named with what is wrong with it, not with a line of it.
    const struct {
        std::string path;
        std::string said;
    } files[] = {
        {Folder() + "/none.hex", "none.hex: cannot read the file: No such file or directory"},
        {Folder(), Folder() + ": is a directory"},
        {WriteFile("empty.hex", ""), "empty.hex: is empty"},
    };
    for (const auto& file : files) {
        CliResult refused = RunCli({"--port", sim->LinkPath(), "--image", file.path});
        EXPECT_EQ(refused.exitStatus, 2) << file.path;
        EXPECT_TRUE(Has(refused.err, file.said)) << refused.err;
    }

    // A start address the chip's Go would refuse once the whole image was written.
    std::string farStart = good;
    const std::string startRecord = clitest::HexRecord(5, 0, {0, 0, 0, 0});
    ASSERT_NE(farStart.find(startRecord), std::string::npos);
    farStart.replace(farStart.find(startRecord), startRecord.size(),
                     clitest::HexRecord(5, 0, {0xFF, 0xFF, 0xFF, 0xFF}));
    CliResult refused =
        RunCli({"--port", sim->LinkPath(), "--image", WriteFile("far.hex", farStart)});
    EXPECT_EQ(refused.exitStatus, 2);
    EXPECT_TRUE(Has(refused.err, "far.hex: its start address 0xFFFFFFFF is not on a word boundary"))
        << refused.err;
    EXPECT_TRUE(Has(refused.err, "nothing was sent")) << refused.err;

    ASSERT_TRUE(sim->Stop());
    const testsupport::SimRecord record = sim->Record();
    const sim::Event* summary = record.Summary();
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(summary->Number("bytes_in"), 0);
    EXPECT_TRUE(record.Commands().empty());
}

TEST_F(CliEndToEnd, CtrlCStopsTheProgrammingHandsTheUnitBackAndEndsWith130) {
    auto sim = Sim({"--baud", "115200"});
    CliProcess cli({"--port", sim->LinkPath(), "--bypass-bootloader-check"});
    ASSERT_TRUE(cli.Start());
    // Interrupt once the image is on its way (the first progress line).
    ASSERT_TRUE(cli.WaitForOutput("progress ", 90000));
    cli.Signal(SIGINT);
    CliResult r = cli.Wait(60000);
    EXPECT_EQ(r.exitStatus, 130) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "Firmware update for SN68001234 on ttySIM0 failed.")) << r.out;
    EXPECT_TRUE(Has(r.err, "ttySIM0: cancelled (EC 4102)")) << r.err;
    // Nobody holds the port any more: it opens for exclusive use at once.
    platform::SerialDevice port;
    EXPECT_TRUE(port.Open(sim->LinkPath())) << port.LastError().code.message();
    port.Close();
    ASSERT_TRUE(sim->Stop());
    auto commands = sim->Record().CommandsIn("isp");
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back(), "G 0 A");
}

// Ending at once still leaves the port as it was found: the main thread puts its settings
// back (and removes the run's folder) before the process ends.
TEST_F(CliEndToEnd, ASecondCtrlCEndsAtOnce) {
    auto sim = Sim({"--baud", "115200"});
    const std::string temp = Folder() + "/tmp";
    ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
    ASSERT_NO_FATAL_FAILURE(SetUnusualSettings(sim->LinkPath()));
    CliProcess cli({"--port", sim->LinkPath(), "--bypass-bootloader-check", "--json"},
                   {"TMPDIR=" + temp});
    ASSERT_TRUE(cli.Start());
    ASSERT_TRUE(cli.WaitForError("progress ", 90000));
    EXPECT_FALSE(std::filesystem::is_empty(temp));  // the extracted image is there
    cli.Signal(SIGINT);
    // Two signals sent back to back may merge into one pending signal: the second goes
    // once the program has said that it took the first.
    ASSERT_TRUE(cli.WaitForError("Cancelling at the next safe point", 60000)) << cli.Pid();
    cli.Signal(SIGINT);
    const auto start = std::chrono::steady_clock::now();
    CliResult r = cli.Wait(60000);
    EXPECT_EQ(r.exitStatus, 130) << r.err;
    EXPECT_TRUE(Has(r.err, "stopping now")) << r.err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(std::filesystem::is_empty(temp));  // ending at once left nothing behind
    // The document is there all the same: the port that was being programmed, cancelled.
    EXPECT_TRUE(LooksLikeOneJsonObject(r.out)) << r.out;
    EXPECT_TRUE(Has(r.out, R"("result":"cancelled")")) << r.out;
    EXPECT_TRUE(Has(r.out, R"("cancelled":true,"exit_status":130)")) << r.out;
    const termios after = LineSettings(sim->LinkPath());
    EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B9600));
    EXPECT_NE(after.c_lflag & ICANON, 0u);
    platform::SerialDevice port;
    EXPECT_TRUE(port.Open(sim->LinkPath())) << port.LastError().code.message();
}

// kill and a terminal that closes take the Ctrl-C path: the programming stops, the unit
// gets its Go, the port opens again, the run's folder is gone, and the exit status names
// the signal.
TEST_F(CliEndToEnd, TerminateAndHangUpStopTheRunAsCtrlCDoes) {
    for (int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGHUP");
        auto sim = Sim({"--baud", "115200"});
        const std::string temp = Folder() + "/tmp" + std::to_string(signal);
        ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
        CliProcess cli({"--port", sim->LinkPath(), "--bypass-bootloader-check"},
                       {"TMPDIR=" + temp});
        ASSERT_TRUE(cli.Start());
        ASSERT_TRUE(cli.WaitForOutput("progress ", 90000));
        EXPECT_FALSE(std::filesystem::is_empty(temp));  // the extracted image is there
        const auto start = std::chrono::steady_clock::now();
        cli.Signal(signal);
        CliResult r = cli.Wait(60000);
        EXPECT_EQ(r.exitStatus, 128 + signal) << r.out << r.err;
        // The cancel takes effect at the programmer's next polling point; a generous bound.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
        EXPECT_TRUE(Has(r.out, "Firmware update for SN68001234 on ttySIM0 failed.")) << r.out;
        EXPECT_TRUE(Has(r.err, "ttySIM0: cancelled (EC 4102)")) << r.err;
        EXPECT_TRUE(std::filesystem::is_empty(temp));
        platform::SerialDevice port;
        EXPECT_TRUE(port.Open(sim->LinkPath())) << port.LastError().code.message();
        port.Close();
        ASSERT_TRUE(sim->Stop());
        auto commands = sim->Record().CommandsIn("isp");
        ASSERT_FALSE(commands.empty());
        EXPECT_EQ(commands.back(), "G 0 A");
    }
}

// After a cancel every port named appears, those not reached as cancelled.
TEST_F(CliEndToEnd, ACancelListsThePortsNotReached) {
    auto first = Sim({"--baud", "115200"});
    auto second = Sim();
    CliProcess cli({"--port", first->LinkPath(), "--port", second->LinkPath(), "--json",
                    "--bypass-bootloader-check"});
    ASSERT_TRUE(cli.Start());
    ASSERT_TRUE(cli.WaitForError("progress ", 90000));
    cli.Signal(SIGINT);
    CliResult r = cli.Wait(60000);
    EXPECT_EQ(r.exitStatus, 130) << r.err;
    EXPECT_TRUE(LooksLikeOneJsonObject(r.out)) << r.out;
    size_t reached = r.out.find(R"("device":")" + first->LinkPath());
    size_t notReached = r.out.find(R"("device":")" + second->LinkPath());
    ASSERT_NE(reached, std::string::npos) << r.out;
    ASSERT_NE(notReached, std::string::npos) << r.out;
    EXPECT_NE(r.out.find(R"("outcome":4102,"result":"cancelled")", reached), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(R"("outcome":null,"result":"cancelled","skipped":false)", notReached),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(Has(r.out, R"("cancelled":true,"exit_status":130)")) << r.out;
    EXPECT_TRUE(Has(r.err, "ttySIM0: cancelled\n")) << r.err;
    EXPECT_TRUE(Has(r.err, "Cancelling at the next safe point")) << r.err;
    ASSERT_TRUE(second->Stop());
    EXPECT_TRUE(second->Record().Commands().empty());
}

// --info stopped on its way still writes its document, with the ports it did not reach.
TEST_F(CliEndToEnd, InfoInterruptedStillWritesItsDocument) {
    auto silent = Sim({"--fault", "silent"});
    auto other = Sim();
    CliProcess cli({"--port", silent->LinkPath(), "--port", other->LinkPath(), "--info", "--json"});
    ASSERT_TRUE(cli.Start());
    // The silent unit's identification takes three reply time-outs: the signal lands in
    // it once its first query has reached the unit (by then the program hears signals).
    ASSERT_TRUE(silent->WaitForEvent("command", 60000)) << silent->Output();
    cli.Signal(SIGINT);
    CliResult r = cli.Wait(60000);
    EXPECT_EQ(r.exitStatus, 130) << r.err;
    EXPECT_TRUE(LooksLikeOneJsonObject(r.out)) << r.out;
    size_t looked = r.out.find(R"("device":")" + silent->LinkPath());
    size_t notLooked = r.out.find(R"("device":")" + other->LinkPath());
    ASSERT_NE(looked, std::string::npos) << r.out;
    ASSERT_NE(notLooked, std::string::npos) << r.out;
    EXPECT_NE(r.out.find(R"("cancelled":false,"identified":false)", looked), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(R"("cancelled":true,"identified":false)", notLooked), std::string::npos)
        << r.out;
    EXPECT_TRUE(Has(r.out, R"("cancelled":true,"exit_status":130)")) << r.out;
    ASSERT_TRUE(other->Stop());
    EXPECT_TRUE(other->Record().Commands().empty());
}

// The user's own terminal is no instrument's port: it is refused before it is opened,
// and left as it was.
TEST_F(CliEndToEnd, PortOnTheUsersOwnTerminalIsRefusedAndLeftAlone) {
    testsupport::PtyPair terminal;
    ASSERT_TRUE(terminal.IsValid());
    int watcher = open(terminal.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(watcher, 0);
    termios cooked{};
    ASSERT_EQ(tcgetattr(watcher, &cooked), 0);
    cooked.c_lflag |= ICANON | ECHO | ISIG;
    cooked.c_oflag |= OPOST | ONLCR;
    ASSERT_EQ(tcsetattr(watcher, TCSANOW, &cooked), 0);
    ASSERT_EQ(tcgetattr(watcher, &cooked), 0);
    for (const std::string& port : {terminal.SlavePath(), std::string("/dev/tty")}) {
        CliResult r =
            clitest::RunOnTerminal(terminal.MasterFd(), terminal.SlavePath(), {"--port", port});
        const std::string& shown = r.out;
        EXPECT_EQ(r.exitStatus, 2) << port << "\n" << shown;
        EXPECT_TRUE(Has(shown, "is the terminal this program runs in")) << shown;
        EXPECT_FALSE(Has(shown, "Connecting")) << shown;
        termios after{};
        ASSERT_EQ(tcgetattr(watcher, &after), 0);
        EXPECT_EQ(after.c_lflag, cooked.c_lflag) << port;
        EXPECT_EQ(after.c_oflag, cooked.c_oflag) << port;
        EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&cooked)) << port;
    }
    close(watcher);
}

// What is no terminal is a mistake in the command, told at once, whether it would open
// (/dev/null) or not (a folder).
TEST_F(CliEndToEnd, APortThatIsNoTerminalIsAUsageError) {
    for (const std::string& port : {std::string("/dev/null"), Folder()}) {
        CliResult r = RunCli({"--port", port}, {}, 60000);
        EXPECT_EQ(r.exitStatus, 2) << port << "\n" << r.out << r.err;
        EXPECT_TRUE(Has(r.err, "no port '" + port + "': not listed and not a serial device"))
            << r.err;
        EXPECT_FALSE(Has(r.out + r.err, "Connecting")) << r.out << r.err;
        EXPECT_FALSE(Has(r.out + r.err, kPortInUse)) << r.out << r.err;
    }
}

// A folder for temporary files that is not there, or that the user may not write to:
// the run fails before anything reaches the port, naming the folder and the reason.
TEST_F(CliEndToEnd, AnUnusableTempFolderIsNamedWithTheSystemsReason) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run as a user that may not write to a folder";
    }
    auto sim = Sim();
    ASSERT_EQ(chmod(Folder().c_str(), 0711), 0);  // the other user may pass through
    const std::string closed = Folder() + "/closed";
    ASSERT_EQ(mkdir(closed.c_str(), 0755), 0);
    const struct {
        std::string folder;
        std::string user;
        std::string reason;
    } cases[] = {
        {Folder() + "/missing", "", "No such file or directory"},
        {closed, "nobody", "Permission denied"},
    };
    // The pseudo-terminal itself: the simulator's link lies in a folder closed to others.
    const std::string port = std::filesystem::canonical(sim->LinkPath()).string();
    for (const auto& c : cases) {
        CliProcess cli({"--port", port}, {"TMPDIR=" + c.folder}, c.user);
        ASSERT_TRUE(cli.Start());
        CliResult r = cli.Wait(60000);
        EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
        EXPECT_TRUE(Has(r.out,
                        "Unable to prepare firmware image for downloading. No file could be made "
                        "in the folder for temporary files, " +
                            c.folder + ": " + c.reason + "."))
            << r.out;
        EXPECT_FALSE(Has(r.out, "Connecting")) << r.out;
    }
    EXPECT_TRUE(sim->Record().Commands().empty());
}

TEST_F(CliEndToEnd, PermissionDeniedTellsTheGroupAndHowToJoinIt) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to make a device this user may not open";
    }
    testsupport::PtyPair pty;
    ASSERT_TRUE(pty.IsValid());
    // A serial device as Linux gives it: root's, read and write for group dialout only.
    ASSERT_EQ(chown(pty.SlavePath().c_str(), 0, 20), 0);  // 20: dialout on Debian
    ASSERT_EQ(chmod(pty.SlavePath().c_str(), 0660), 0);
    CliProcess cli({"--port", pty.SlavePath()}, {}, "nobody");
    ASSERT_TRUE(cli.Start());
    CliResult r = cli.Wait(60000);
    EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, kPortInUse)) << r.out;
    EXPECT_TRUE(Has(r.err, "Permission denied: you may not open " + pty.SlavePath())) << r.err;
    EXPECT_TRUE(Has(r.err, "group dialout")) << r.err;
    EXPECT_TRUE(Has(r.err, "sudo usermod -aG dialout nobody")) << r.err;
}

TEST_F(CliEndToEnd, TheDemoUpdatesItsOwnSimulatedInstrument) {
    const auto start = std::chrono::steady_clock::now();
    CliResult r = RunCli({"--demo", "--json"}, {}, 280000);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(Has(r.out, R"("version_before":"3.16.2")")) << r.out;
    EXPECT_TRUE(Has(r.out, R"("version_after":"3.17.17")")) << r.out;
    EXPECT_TRUE(Has(r.err, "version           3.17.17")) << r.err;
    EXPECT_TRUE(Has(r.err,
                    "Demo: a simulated 6800 (serial number SN68001234, firmware 3.16.2 "
                    "B600) on /dev/pts/"))
        << r.err;
    // The unit's new build is the demo's success, not a firmware that "would not be installed".
    EXPECT_TRUE(Has(r.err, "It now runs build B614, the firmware this program carries.")) << r.err;
    EXPECT_FALSE(Has(r.err, "would not be installed")) << r.err;
    // About half a minute on an idle machine; the bound only catches a hang.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(240));
}
