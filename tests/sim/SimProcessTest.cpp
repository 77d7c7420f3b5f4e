// The zanfer-sim program as users and the command-line tests start it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "tests/sim/SimPeer.h"
#include "tests/support/SimFixture.h"

namespace {

using simtest::Peer;
using testsupport::SimulatorProcess;

// Polls for up to 200 rounds of 10 ms, about two seconds. The condition is evaluated once more for
// the result even after it has held, so it must be one that stays true.
bool WaitFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 200 && !condition(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

TEST(SimProcessTest, ServesOnItsLinkPowerCyclesOnSignalAndWritesTheSummary) {
    SimulatorProcess sim({"--serial", "SN-CLI", "--version", "3.15.0", "--build", "590"});
    ASSERT_TRUE(sim.Start()) << SimulatorProcess::ProgramPath();
    {
        // The inner scope ends the peer's life before the unit is power cycled and stopped.
        Peer peer;
        ASSERT_TRUE(peer.Open(sim.LinkPath()));
        EXPECT_EQ(peer.Exchange("*IDN?\r\n", 1), "Zanfer Instruments,6800,SN-CLI,3.15.0\r\n");
        EXPECT_EQ(peer.Exchange("BUILD?\n", 1), "B590\r\n");
    }
    sim.PowerCycle();
    // The power cycle takes effect in another process, so the test waits for its event before it
    // goes on to stop the simulator.
    ASSERT_TRUE(WaitFor([&] { return !sim.Record().OfType("power").empty(); }));
    EXPECT_TRUE(sim.Stop());
    // The record is fetched again after the stop, because the summary is looked for in what the
    // finished process left behind.
    auto record = sim.Record();
    ASSERT_NE(record.Summary(), nullptr);
    EXPECT_EQ(record.Summary()->Text("mode"), "firmware");
    EXPECT_EQ(sim.ReadFlash().size(), 500u * 1024);
    struct stat info {};
    // lstat looks at the link itself, so a link left dangling would be found too, where stat would
    // report it as missing.
    EXPECT_NE(::lstat(sim.LinkPath().c_str(), &info), 0);  // the link went with it
}

TEST(SimProcessTest, FaultOptionsChangeWhatTheUnitSays) {
    struct Case {
        std::vector<std::string> args;
        const char* command;
        const char* reply;
    };
    // The replies are whole texts with their line ends, since their line feeds also set how long
    // the test reads. The row with "--ignore-identify" 1 sends the query twice and expects one
    // answer, because the first query is swallowed. The unsolicited text is expected behind the
    // serial number, which makes that row two lines long.
    const Case cases[] = {
        {{"--fault", "other-family"}, "MODEL?\n", "7100\r\n"},
        {{"--fault", "other-model"}, "MODEL?\n", "6500\r\n"},
        {{"--fault", "flash-type"}, "\nFLASHTYPE?;ERR?\n", "1,0,0,1\r\n0\r\n"},
        {{"--fault", "current-build"}, "BUILD?\n", "B614\r\n"},
        {{"--fault", "newer-build"}, "BUILD?\n", "B615\r\n"},
        {{"--maker", "Oculimbra", "--fault", "maker-case"},
         "*IDN?\r\n",
         "OCULIMBRA,6800,SN68001234,3.16.2\r\n"},
        {{"--build-reply", "B0613"}, "BUILD?\n", "B0613\r\n"},
        {{"--build-reply", ""}, "BUILD?\n", "\r\n"},
        {{"--ignore-identify", "1"},
         "*IDN?\r\n*IDN?\r\n",
         "Zanfer Instruments,6800,SN68001234,3.16.2\r\n"},
        {{"--unsolicited", "HELLO\r\n"}, "\r\nTERMINAL OFF\r\nSN?\n", "SN68001234\r\nHELLO\r\n"},
        {{"--reply-delay-ms", "50"}, "MODEL?\n", "6800\r\n"},
        {{"--usb-latency", "16"}, "MODEL?\n", "6800\r\n"},
        {{"--blank"}, "?", "Synchronized\r\n"},
        {{"--blank", "--part", "0x0004FF11"}, "?", "Synchronized\r\n"},
    };
    for (const auto& c : cases) {
        // A new process for each row keeps one row's options from reaching the next.
        SimulatorProcess sim(c.args);
        ASSERT_TRUE(sim.Start()) << c.args[0];
        Peer peer;
        ASSERT_TRUE(peer.Open(sim.LinkPath()));
        std::string reply = c.reply;
        // An empty build reply still has its "\r\n", so the count is 1 and the read waits for that
        // line.
        int lines = static_cast<int>(std::count(reply.begin(), reply.end(), '\n'));
        EXPECT_EQ(peer.Exchange(c.command, lines), reply) << c.args.back();
        peer.Close();
        EXPECT_TRUE(sim.Stop());
    }
}

TEST(SimProcessTest, SmallerPartGetsAFlashFileOfItsSize) {
    SimulatorProcess sim({"--blank", "--part", "0x0004FF11"});
    ASSERT_TRUE(sim.Start());
    Peer peer;
    ASSERT_TRUE(peer.Open(sim.LinkPath()));
    ASSERT_TRUE(peer.SyncIsp());
    EXPECT_EQ(peer.Command("J", 1), "0");
    // The part number given in hex comes back in decimal: 0x0004FF11 is 327441.
    EXPECT_EQ(peer.Extra(), "327441\r\n");
    // 32 KiB in sectors of 4 KiB are sectors 0 to 7, so sector 8 is the first one this part does
    // not have and the range is refused.
    EXPECT_EQ(peer.Command("P 0 8"), "7");
    EXPECT_EQ(sim.ReadFlash().size(), 32u * 1024);
}

// Each refusal names the argument it could not take.
TEST(SimProcessTest, RefusesBadArguments) {
    struct Row {
        std::vector<std::string> args;
        // Text that must occur somewhere in the program's output; it need not be the whole
        // message.
        std::string named;
    };
    const Row rows[] = {
        {{"--bogus"}, "--bogus"},
        {{"--bogus", "1"}, "unknown option '--bogus'"},
        {{"--fault", "unheard-of"}, "unknown fault 'unheard-of'"},
        {{"--baud", "x"}, "'x' is no value for --baud"},
        {{"--refuse", "E"}, "'E' is no value for --refuse"},
        {{"--ignore-identify", "-1"}, "'-1' is no value for --ignore-identify"},
        {{"--reply-delay-ms", "soon"}, "'soon' is no value for --reply-delay-ms"},
        {{"--usb-latency", "-16"}, "'-16' is no value for --usb-latency"},
        {{"--refuse", "E:9:sometimes"}, "'E:9:sometimes' is no value for --refuse"},
        {{"--part", "12345"}, "zanfer-sim"},
    };
    // Both checks are non-fatal, so a row that fails does not hide the rows after it. The output
    // is searched even though the start failed, as that is where the refusal is explained.
    for (const Row& row : rows) {
        SimulatorProcess sim(row.args);
        EXPECT_FALSE(sim.Start()) << row.args[0] << " " << row.args.back();
        EXPECT_NE(sim.Output().find(row.named), std::string::npos) << sim.Output();
    }
}

}  // namespace
