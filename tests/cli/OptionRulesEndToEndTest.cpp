// How zanfer-update's options combine, as a user meets them: the built executable
// against simulated instruments, one row per combination, judged by exit status and
// output. And --info against the update: the same discovery, exchange for exchange.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/cli/CliRunner.h"
#include "tests/cli/HexText.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/SimFixture.h"

using clitest::CliResult;
using clitest::RunCli;
using testsupport::SimulatorProcess;

namespace {

// Counts occurrences that don't overlap, because each search resumes past the whole of the last
// match: "aa" is found twice in "aaaa", not three times. The piece must not be empty, since the
// search would then never advance and the loop never end.
std::size_t Count(const std::string& text, const std::string& piece) {
    std::size_t count = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos;
         at = text.find(piece, at + piece.size())) {
        ++count;
    }
    return count;
}

// One run of the executable and what is expected of it. The placeholders are filled in only when
// the row is run, because the simulators' paths aren't known until SetUp has started them.
struct Row {
    const char* what;
    // "{unit}": a unit at build 600 that answers; "{alias}": a link to the same device;
    // "{silent}": a port where nothing answers; "{img:N}": an image of build N
    // ("{img:none}": one that names no build).
    std::vector<std::string> args;
    std::vector<std::string> portsListed;  // ZANFER_UPDATE_PORTS, with the same placeholders
    // Compared for equality. In the table 2 stands for options refused together and 1 for a run
    // that found no instrument.
    int exitStatus;
    std::vector<std::string> outHas;  // each exactly once on stdout
    std::vector<std::string> errHas;  // each on stderr
};

// Each test gets a fresh pair of simulators, but all rows of the table run one after another
// against that same pair. A row that changed the unit's build would therefore change what the
// later rows see.
struct OptionRules : ::testing::Test {
    // The final 0 keeps a ZANFER_SIM already set in the environment, so another simulator can be
    // chosen from outside.
    static void SetUpTestSuite() { setenv("ZANFER_SIM", ZANFER_SIM_PATH, 0); }

    // A simulator that fails to start ends SetUp with a fatal failure, and the test body is then
    // not run. The link is made last because it points at the path of the started unit.
    void SetUp() override {
        unit = std::make_unique<SimulatorProcess>(std::vector<std::string>{});
        silent = std::make_unique<SimulatorProcess>(std::vector<std::string>{"--fault", "silent"});
        ASSERT_TRUE(unit->Start());
        ASSERT_TRUE(silent->Start());
        alias = folder.Path() + "/ttyAlias";
        std::filesystem::create_symlink(unit->LinkPath(), alias);
    }

    // Writes the image anew on each call and returns its path. The stream is a temporary, so the
    // file is flushed and closed before the path is handed out. "none" gives an empty marker,
    // hence an image that names no version or build.
    std::string Image(const std::string& build) {
        const std::string path = folder.Path() + "/fw-" + build + ".hex";
        const std::string marker = build == "none" ? "" : "ZVER=9.1.2;ZBUILD=" + build + ";";
        std::ofstream(path, std::ios::binary) << clitest::SmallImage(marker);
        return path;
    }

    // The placeholders of ports within a text.
    std::string ExpandIn(std::string text) {
        // Replaces placeholders anywhere in the text, unlike Expand, which needs the whole
        // argument to match. Other braces stay as they are, so the JSON pieces of the table pass
        // through unharmed. Each search starts again from the beginning, which ends only because a
        // port's path doesn't contain its own placeholder.
        for (const char* port : {"{unit}", "{alias}", "{silent}"}) {
            for (std::size_t at = text.find(port); at != std::string::npos; at = text.find(port)) {
                text.replace(at, std::string(port).size(), Expand(port));
            }
        }
        return text;
    }

    // An argument that is no placeholder comes back unchanged, so options and plain names such as
    // ttySIM0 can stand in the same list. An image placeholder also writes the file it names.
    std::string Expand(const std::string& arg) {
        if (arg == "{unit}") {
            return unit->LinkPath();
        }
        if (arg == "{alias}") {
            return alias;
        }
        if (arg == "{silent}") {
            return silent->LinkPath();
        }
        if (arg.starts_with("{img:")) {
            // Drops the five characters of "{img:" and the closing brace: "{img:700}" has 9
            // characters, so 9 - 6 = 3 are taken from position 5, giving "700".
            return Image(arg.substr(5, arg.size() - 6));
        }
        return arg;
    }

    CliResult Run(const Row& row) {
        std::vector<std::string> args;
        for (const std::string& arg : row.args) {
            args.push_back(Expand(arg));
        }
        std::string listed;
        for (const std::string& port : row.portsListed) {
            // Joins the paths with colons and puts none before the first: two ports give
            // "first:second".
            listed += (listed.empty() ? "" : ":") + Expand(port);
        }
        // The variable is passed for every row, with an empty value when the row lists no ports.
        return RunCli(args, {"ZANFER_UPDATE_PORTS=" + listed});
    }

    // Declared before the simulators, so it is destroyed after them.
    testsupport::ScratchFolder folder;
    std::unique_ptr<SimulatorProcess> unit;
    std::unique_ptr<SimulatorProcess> silent;
    std::string alias;
};

}  // namespace

// The unit runs 3.16.2, build 600; its port is named ttySIM0 (so is the silent one's).
// With --all the machine's own serial ports may be looked at too.
TEST_F(OptionRules, OptionsThatMeetAgree) {
    // The images' builds 500, 600 and 700 lie below, at and above the unit's 600, so each outcome
    // of the comparison has a row. The JSON pieces are matched as unbroken text, so they also fix
    // the order of the fields and the lack of spaces between them.
    const Row rows[] = {
        {"--parallel alone is a usage error that says what it needs",
         {"--parallel"},
         {"{unit}"},
         2,
         {},
         {"--parallel needs --all or several --port"}},
        {"--info still programs nothing",
         {"--port", "{unit}", "--info", "--force"},
         {},
         2,
         {},
         {"--info programs nothing"}},
        {"--info --image: an older unit would be programmed",
         {"--port", "{unit}", "--info", "--image", "{img:700}"},
         {},
         0,
         {"firmware 9.1.2 (B700) would be installed (the unit runs build B600)."},
         {}},
        {"--info --image: a unit at the image's build is already current",
         {"--port", "{unit}", "--info", "--image", "{img:600}"},
         {},
         0,
         {"would not be installed: the unit runs build B600 already (--force installs it anyway)."},
         {}},
        {"--info --image: a unit at a newer build is left alone",
         {"--port", "{unit}", "--info", "--image", "{img:500}"},
         {},
         0,
         {"would not be installed: the unit runs build B600, a newer one"},
         {}},
        {"--info --image: an image without a build is installed whatever the unit runs",
         {"--port", "{unit}", "--info", "--image", "{img:none}"},
         {},
         0,
         {"would be installed (its build is not known, so the unit's build B600 is not compared)."},
         {"carries no ZVER"}},
        {"--info --image --json: the verdict and the firmware it was reached with",
         {"--port", "{unit}", "--info", "--image", "{img:600}", "--json"},
         {},
         0,
         {R"("firmware":{"version":"9.1.2","build":600,"built_in":false,)",
          R"("would_install":false,"verdict":"up-to-date","reason":")"},
         {}},
        {"--info --json: the built-in image's verdict",
         {"--port", "{unit}", "--info", "--json"},
         {},
         0,
         {R"("built_in":true)", R"("would_install":true,"verdict":"install")"},
         {}},
        {"--all --info passes over a port with nothing on it",
         {"--all", "--info"},
         {"{unit}", "{silent}"},
         0,
         {"would be installed (the unit runs build B600).", "No instrument found on ttySIM0.",
          "ttySIM0: skipped, no-instrument"},
         {}},
        {"--all --info --json marks the port skipped and the run done",
         {"--all", "--info", "--json"},
         {"{unit}", "{silent}"},
         0,
         {R"("device":"{unit}","cancelled":false,"identified":true,"skipped":false)",
          R"("device":"{silent}","cancelled":false,"identified":false,"skipped":true})",
          R"("exit_status":0)"},
         {}},
        {"--all --info that finds no instrument at all fails, as --all does",
         {"--all", "--info"},
         {"{silent}"},
         1,
         {"ttySIM0: skipped, no-instrument"},
         {"Turn off the unit"}},
        {"--info on a named port with nothing on it fails",
         {"--port", "{silent}", "--info"},
         {},
         1,
         {},
         {"No instrument found on ttySIM0."}},
        {"--info: a port named by its name and by its path is looked at once",
         {"--port", "ttySIM0", "--port", "{unit}", "--info"},
         {"{unit}"},
         0,
         {"serial number     SN68001234"},
         {"Notice: '{unit}' names the port of 'ttySIM0' again"}},
        {"an update of one port named twice, by a link, handles it once",
         {"--port", "{unit}", "--port", "{alias}", "--image", "{img:600}",
          "--bypass-bootloader-check"},
         {},
         0,
         {": up-to-date"},
         {"names the port of", "it is handled once"}},
        {"--parallel with one port named twice runs it once",
         {"--port", "{alias}", "--port", "{unit}", "--parallel", "--image", "{img:600}",
          "--bypass-bootloader-check"},
         {},
         0,
         {": up-to-date"},
         {"it is handled once"}},
    };
    for (const Row& row : rows) {
        // Names the row in each failure below. The checks are not fatal, so one bad row doesn't
        // hide the results of the rest.
        SCOPED_TRACE(row.what);
        CliResult r = Run(row);
        EXPECT_EQ(r.exitStatus, row.exitStatus) << r.out << r.err;
        for (const std::string& piece : row.outHas) {
            // The exact count matters where a port is named twice: handling it twice would print
            // ": up-to-date" twice, which a plain search would let through.
            EXPECT_EQ(Count(r.out, ExpandIn(piece)), 1u) << piece << "\n" << r.out;
        }
        for (const std::string& piece : row.errHas) {
            // Here presence is enough; neither the number of times a piece appears nor the order
            // of the pieces is checked.
            EXPECT_NE(r.err.find(ExpandIn(piece)), std::string::npos) << piece << "\n" << r.err;
        }
    }
    // The unit is stopped before its record is read, and that record covers every row run above.
    ASSERT_TRUE(unit->Stop());
    // Nothing above programs the unit: --info never does, and the updates find it current.
    EXPECT_EQ(unit->Record().FindCommand("FLASHSTARTUPDATE"), nullptr);
}

// --info and the update run one discovery: on a unit the update leaves alone, the unit
// receives the same commands, in the same order, from both.
TEST_F(OptionRules, InfoAsksWhatTheUpdatesDiscoveryAsks) {
    for (const char* model : {"6800", "7100"}) {
        SCOPED_TRACE(model);
        const std::vector<std::string> simArgs = {"--fault", "current-build", "--model", model};
        // Two simulators with the same arguments, one for each run, so that each record holds the
        // commands of a single run and both runs start from the same state.
        SimulatorProcess updated(simArgs);
        SimulatorProcess looked(simArgs);
        ASSERT_TRUE(updated.Start());
        ASSERT_TRUE(looked.Start());
        // The exit status of the update isn't checked; its output only helps to explain an empty
        // record below.
        CliResult update = RunCli({"--port", updated.LinkPath(), "--bypass-bootloader-check"});
        CliResult info = RunCli({"--port", looked.LinkPath(), "--info"});
        EXPECT_EQ(info.exitStatus, 0) << info.err;
        ASSERT_TRUE(updated.Stop());
        ASSERT_TRUE(looked.Stop());
        const std::vector<std::string> asked = updated.Record().Commands();
        // Without this, two runs that both sent nothing would compare as equal and the test would
        // pass.
        EXPECT_FALSE(asked.empty()) << update.out << update.err;
        // Compares the whole lists, so an extra, missing or reordered command on either side
        // fails.
        EXPECT_EQ(looked.Record().Commands(), asked);
    }
}
