// zanfer-update given what a careless or hostile user, script or system can hand it: an
// image that is a device, a huge file or a silent FIFO; stop requests faster than any
// watch looks; a port name that holds a line feed; the folders of killed runs. Judged
// against the simulated instrument, by exit status, output and what is left on disk.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/SerialDevice.h"
#include "platform/TempFile.h"
#include "tests/cli/CliRunner.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/SimFixture.h"

namespace fs = std::filesystem;
using clitest::CliProcess;
using clitest::CliResult;
using clitest::LineSettings;
using clitest::RunCli;
using clitest::SetUnusualSettings;
using testsupport::SimulatorProcess;

namespace {

bool Has(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

// Standard output holds exactly one JSON document (parsing the whole text fails on
// anything before or after it); null when it does not.
nlohmann::json OneDocument(const std::string& out) {
    return nlohmann::json::parse(out, nullptr, false);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The FIFO opened for writing once the child has it open for reading (a non-blocking
// open for writing succeeds only then): the sign that it is in its read. -1 when that
// did not happen in time.
int OpenOnceRead(const std::string& fifo) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < giveUp) {
        int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            return fd;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

std::vector<fs::path> Entries(const std::string& folder) {
    return {fs::directory_iterator(folder), fs::directory_iterator{}};
}

struct HostileInput : ::testing::Test {
    static void SetUpTestSuite() { setenv("ZANFER_SIM", ZANFER_SIM_PATH, 0); }

    std::unique_ptr<SimulatorProcess> Sim(std::vector<std::string> args = {}) {
        auto sim = std::make_unique<SimulatorProcess>(std::move(args));
        EXPECT_TRUE(sim->Start());
        return sim;
    }
    // A folder of the test's own to serve as the run's $TMPDIR.
    std::string TempDir(const std::string& name) {
        const std::string path = folder.Path() + "/" + name;
        EXPECT_EQ(mkdir(path.c_str(), 0700), 0);
        return path;
    }

    testsupport::ScratchFolder folder{"zanfer-hostile"};
};

}  // namespace

// A device, a file longer than any image's text and a FIFO that nobody writes to are
// refused in bounded time and memory, with the reason, exit status 2 and the document;
// the unit hears nothing.
TEST_F(HostileInput, ImagesThatAreNoFilesOrTooLargeAreRefused) {
    auto sim = Sim();
    const std::string huge = folder.Path() + "/huge.hex";
    {
        int fd = open(huge.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, off_t{65} << 20), 0);  // sparse: no disk taken
        close(fd);
    }
    const std::string fifo = folder.Path() + "/image.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {"/dev/zero", "/dev/zero: is not a regular file"},
        {"/dev/urandom", "/dev/urandom: is not a regular file"},
        {huge, "huge.hex: is larger than the text of any image can be (64 MiB)"},
        {fifo, "image.fifo: the pipe did not deliver a whole image within 5 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        CliResult r = RunCli({"--port", sim->LinkPath(), "--image", c.path, "--json"}, {}, 60000);
        EXPECT_EQ(r.exitStatus, 2) << r.err;
        EXPECT_TRUE(Has(r.err, c.reason)) << r.err;
        const nlohmann::json document = OneDocument(r.out);
        ASSERT_TRUE(document.is_object()) << r.out;
        EXPECT_TRUE(Has(document.value("error", ""), c.reason)) << r.out;
        EXPECT_EQ(document["exit_status"], 2);
        EXPECT_EQ(document["cancelled"], false);
        EXPECT_TRUE(document["ports"].empty());
    }
    ASSERT_TRUE(sim->Stop());
    EXPECT_TRUE(sim->Record().Commands().empty());
}

// A run stuck on a FIFO whose writer never writes hears Ctrl-C, however many come.
TEST_F(HostileInput, CtrlCWhileTheImageIsReadEndsTheRunWithItsDocument) {
    const std::string fifo = folder.Path() + "/image.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string temp = TempDir("tmp");
    CliProcess cli({"--port", "/dev/null", "--image", fifo, "--json"}, {"TMPDIR=" + temp});
    ASSERT_TRUE(cli.Start());
    const int writer = OpenOnceRead(fifo);  // kept open: the pipe neither ends nor speaks
    ASSERT_GE(writer, 0);
    for (int i = 0; i < 3; ++i) {
        cli.Signal(SIGINT);
    }
    CliResult r = cli.Wait(60000);
    close(writer);
    EXPECT_EQ(r.exitStatus, 130) << r.err;
    EXPECT_TRUE(Has(r.err, "reading it was cancelled")) << r.err;
    const nlohmann::json document = OneDocument(r.out);
    ASSERT_TRUE(document.is_object()) << r.out;
    EXPECT_EQ(document["cancelled"], true);
    EXPECT_EQ(document["exit_status"], 130);
    EXPECT_TRUE(Entries(temp).empty());
}

// Requests to stop sent back to back while a unit is programmed, several of one kind or
// of every kind (as a closing session sends them): whichever path they take, the run's
// folder goes, the port gets its settings back, and one document is written.
TEST_F(HostileInput, StopRequestsBackToBackAllLeaveThePortAndFoldersAsTheyWere) {
    const struct {
        const char* name;
        std::vector<int> signals;
        bool ownImage;  // with --image, whose copy must lie in the run's folder too
    } cases[] = {
        {"INT INT INT", {SIGINT, SIGINT, SIGINT}, false},
        {"INT HUP TERM", {SIGINT, SIGHUP, SIGTERM}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sim = Sim({"--baud", "115200"});
        SetUnusualSettings(sim->LinkPath());
        const termios before = LineSettings(sim->LinkPath());
        const std::string temp = TempDir(std::string("tmp-") + std::to_string(c.signals[1]));
        std::vector<std::string> args = {"--port", sim->LinkPath(), "--bypass-bootloader-check",
                                         "--json"};
        if (c.ownImage) {
            const std::string image = folder.Path() + "/own.hex";
            fs::copy_file(ZANFER_FIRMWARE_HEX_PATH, image, fs::copy_options::overwrite_existing);
            args.insert(args.end(), {"--image", image});
        }
        CliProcess cli(args, {"TMPDIR=" + temp});
        ASSERT_TRUE(cli.Start());
        ASSERT_TRUE(cli.WaitForError("progress ", 90000));
        // Every copy lies in the run's one private folder, none in $TMPDIR itself.
        const std::vector<fs::path> made = Entries(temp);
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(made.front().filename().string().rfind("zanfer-update-", 0), 0u);
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(made.front())));
        for (int signal : c.signals) {
            cli.Signal(signal);
        }
        CliResult r = cli.Wait(60000);
        // Signals pending at once are delivered lowest number first, so the first
        // request the process sees need not be the first one sent.
        bool statusOfOneSent = false;
        for (int signal : c.signals) {
            statusOfOneSent = statusOfOneSent || r.exitStatus == 128 + signal;
        }
        EXPECT_TRUE(statusOfOneSent) << r.exitStatus << "\n" << r.err;
        EXPECT_TRUE(Entries(temp).empty());
        const nlohmann::json document = OneDocument(r.out);
        ASSERT_TRUE(document.is_object()) << r.out;
        EXPECT_EQ(document["cancelled"], true);
        ASSERT_EQ(document["ports"].size(), 1u);
        EXPECT_EQ(document["ports"][0]["result"], "cancelled");
        const termios after = LineSettings(sim->LinkPath());
        EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_cflag, before.c_cflag);
        platform::SerialDevice port;
        EXPECT_TRUE(port.Open(sim->LinkPath())) << port.LastError().code.message();
    }
}

// A link whose name holds a line feed, named with --port and in ZANFER_UPDATE_PORTS, and
// an image file named so: the name is shown with the line feed made visible, and no
// line of the output is a forged result line.
TEST_F(HostileInput, ALineFeedInAPortsNameForgesNoResultLine) {
    auto sim = Sim({"--fault", "current-build"});
    const std::string link = folder.Path() + "/x\nttyX: programmed";
    fs::create_symlink(sim->LinkPath(), link);
    CliResult run = RunCli({"--port", link});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    // The list's separator is the colon: that entry names the link up to it.
    const std::string listedLink = folder.Path() + "/x\nttyX";
    fs::create_symlink(sim->LinkPath(), listedLink);
    CliResult listed = RunCli({"--list"}, {"ZANFER_UPDATE_PORTS=" + listedLink});
    EXPECT_EQ(listed.exitStatus, 0) << listed.err;
    CliResult info = RunCli({"--port", link, "--info"});
    EXPECT_EQ(info.exitStatus, 0) << info.err;
    // An image file's name is shown the same way when the file is refused.
    const std::string image = folder.Path() + "/y\nttyX: programmed";
    std::ofstream(image) << "not a record\n";
    CliResult refused = RunCli({"--port", link, "--image", image});
    EXPECT_EQ(refused.exitStatus, 2) << refused.err;
    EXPECT_TRUE(Has(refused.err, "y\\x0AttyX: programmed:1: ")) << refused.err;
    CliResult json = RunCli({"--port", link, "--json"});
    EXPECT_EQ(json.exitStatus, 0) << json.err;
    EXPECT_TRUE(OneDocument(json.out).is_object()) << json.out;
    EXPECT_TRUE(Has(run.out, "x\\x0AttyX: programmed: up-to-date")) << run.out;
    EXPECT_TRUE(Has(listed.out, "  x\\x0AttyX  ")) << listed.out;
    for (const CliResult* r : {&run, &listed, &info, &refused, &json}) {
        for (const std::string& line : Lines(r->out + r->err)) {
            EXPECT_NE(line.rfind("ttyX", 0), 0u) << line;
        }
    }
}

// A run ended by SIGKILL leaves its folder (no clean-up can run); the next run removes
// it, and leaves a folder whose run is still going.
TEST_F(HostileInput, TheFolderOfAKilledRunIsSweptByTheNext) {
    auto sim = Sim({"--baud", "115200"});
    const std::string temp = TempDir("tmp");
    {
        CliProcess killed({"--port", sim->LinkPath(), "--bypass-bootloader-check"},
                          {"TMPDIR=" + temp});
        ASSERT_TRUE(killed.Start());
        ASSERT_TRUE(killed.WaitForOutput("progress ", 90000));
        killed.Signal(SIGKILL);
        EXPECT_EQ(killed.Wait(60000).exitStatus, -1);
    }
    ASSERT_EQ(Entries(temp).size(), 1u);
    std::error_code error;
    const std::string running = platform::CreateRunFolder("zanfer-update", temp, error);
    ASSERT_FALSE(running.empty()) << error.message();  // this test's process runs on
    CliResult next =
        RunCli({"--port", sim->LinkPath(), "--image", "/dev/zero"}, {"TMPDIR=" + temp});
    EXPECT_EQ(next.exitStatus, 2) << next.err;
    const std::vector<fs::path> left = Entries(temp);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.front(), fs::path(running));
}

// With --json a port that is not there still gets its document, with the reason.
TEST_F(HostileInput, AnUnknownPortStillWritesTheDocument) {
    CliResult r = RunCli({"--port", folder.Path() + "/absent", "--json"});
    EXPECT_EQ(r.exitStatus, 2) << r.err;
    const nlohmann::json document = OneDocument(r.out);
    ASSERT_TRUE(document.is_object()) << r.out;
    EXPECT_TRUE(Has(document.value("error", ""), "no port '")) << r.out;
    EXPECT_EQ(document["exit_status"], 2);
}
