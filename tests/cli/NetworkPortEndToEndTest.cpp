// zanfer-update through Debian's ser2net on loopback: simulated units behind a
// telnet(rfc2217) and a plain tcp accepter, named rfc2217:// and socket://, as a unit in
// a rack behind a network serial server is reached.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Deadline.h"
#include "tests/cli/CliRunner.h"
#include "tests/cli/HexText.h"
#include "tests/support/Ser2net.h"
#include "tests/support/SimFixture.h"

using clitest::CliProcess;
using clitest::CliResult;
using clitest::RunCli;
using testsupport::Ser2netPort;
using testsupport::Ser2netServer;
using testsupport::SimulatorProcess;

namespace {

// What --json tells of the one port of a run.
nlohmann::json OnlyPort(const CliResult& r) {
    nlohmann::json document = nlohmann::json::parse(r.out, nullptr, false);
    if (!document.is_object() || !document.contains("ports") || document["ports"].size() != 1) {
        ADD_FAILURE() << "not one port in: " << r.out << "\n" << r.err;
        return nlohmann::json::object();
    }
    return document["ports"][0];
}

struct NetworkPortEndToEnd : ::testing::Test {
    static void SetUpTestSuite() { setenv("ZANFER_SIM", ZANFER_SIM_PATH, 0); }

    void SetUp() override {
        ASSERT_FALSE(Ser2netServer::ProgramPath().empty())
            << "ser2net is not installed (scripts/install-deps installs it)";
    }

    std::unique_ptr<SimulatorProcess> Sim(std::vector<std::string> args = {}) {
        auto sim = std::make_unique<SimulatorProcess>(std::move(args));
        EXPECT_TRUE(sim->Start());
        return sim;
    }
    // A server with one accepter of each kind in front of the device: [0] rfc2217, whose
    // device is set up at 9600 baud so that only the client's own setting of 38400 makes
    // the unit understood, [1] a plain tcp one set up at 38400.
    std::unique_ptr<Ser2netServer> ServerFor(const std::string& device) {
        auto server = std::make_unique<Ser2netServer>(std::vector<Ser2netPort>{
            {true, device, 9600, false, 0}, {false, device, 38400, false, 0}});
        EXPECT_TRUE(server->Start()) << server->Output();
        return server;
    }
    std::string WriteFile(const std::string& name, const std::string& content) {
        if (m_folder.empty()) {
            char folder[] = "/tmp/zanfer-network-test-XXXXXX";
            m_folder = mkdtemp(folder);
        }
        std::string path = m_folder + "/" + name;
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

TEST_F(NetworkPortEndToEnd, AnOldUnitIsUpdatedThroughEitherKindOfServer) {
    for (std::size_t kind : {0u, 1u}) {
        auto sim = Sim();
        auto server = ServerFor(sim->LinkPath());
        SCOPED_TRACE(server->Name(kind));
        CliResult r = RunCli({"--port", server->Name(kind), "--json"});
        EXPECT_EQ(r.exitStatus, 0) << r.err << server->Output();
        nlohmann::json port = OnlyPort(r);
        EXPECT_EQ(port.value("result", ""), "programmed") << r.out;
        EXPECT_EQ(port.value("device", ""), server->Name(kind));
        EXPECT_EQ(port.value("version_before", ""), "3.16.2");
        ASSERT_TRUE(sim->Stop());
        EXPECT_NE(sim->Record().FindCommand("G 0 A"), nullptr);
    }
}

// The unit's serial number holds a byte 0xFF, which Telnet doubles on the way: both
// kinds of port read the unit exactly as its own port does.
TEST_F(NetworkPortEndToEnd, InfoNamesTheUnitThroughEitherKindEvenWith0xFFInItsReplies) {
    const std::string serial =
        "SN\xff"
        "68\xff\xff"
        "01";
    auto sim = Sim({"--serial", serial});
    CliResult local = RunCli({"--port", sim->LinkPath(), "--info", "--json"});
    ASSERT_EQ(local.exitStatus, 0) << local.err;
    const nlohmann::json direct = OnlyPort(local);
    ASSERT_TRUE(direct.contains("serial_number")) << local.out;
    auto server = ServerFor(sim->LinkPath());
    for (std::size_t kind : {0u, 1u}) {
        SCOPED_TRACE(server->Name(kind));
        CliResult r = RunCli({"--port", server->Name(kind), "--info", "--json"});
        EXPECT_EQ(r.exitStatus, 0) << r.err << server->Output();
        nlohmann::json port = OnlyPort(r);
        EXPECT_EQ(port["serial_number"], direct["serial_number"]) << r.out;
        EXPECT_EQ(port.value("model", ""), "6800");
    }
}

TEST_F(NetworkPortEndToEnd, APortWhereNothingListensIsUnavailable) {
    const int port = testsupport::FreeTcpPort();
    for (const char* scheme : {"rfc2217://", "socket://"}) {
        const std::string name = std::string(scheme) + "127.0.0.1:" + std::to_string(port);
        SCOPED_TRACE(name);
        CliResult r = RunCli({"--port", name, "--json"}, {}, 15000);
        EXPECT_NE(r.exitStatus, -1) << "did not end within 15 s";
        EXPECT_NE(r.exitStatus, 0);
        EXPECT_EQ(OnlyPort(r).value("result", ""), "port-unavailable") << r.out;
        EXPECT_NE(r.err.find("The network serial server at " + name +
                             " could not be used: Connection refused."),
                  std::string::npos)
            << r.err;
    }
}

// The server dies in the middle of the data of a transfer paced at 38400 baud: the run
// fails in bounded time. After a power cycle the unit waits in its boot loader, and the
// next run, through a new server, programs it. An image of about 20 kB keeps the runs
// short.
TEST_F(NetworkPortEndToEnd, AServerThatDiesMidTransferFailsTheRunAndANewOneRepairsTheUnit) {
    const std::string image = WriteFile(
        "20k.hex", clitest::SmallImage("ZVER=9.1.2;ZBUILD=700;" + std::string(20000, '.')));
    auto sim = Sim({"--baud", "38400"});
    auto dying = ServerFor(sim->LinkPath());
    CliProcess run(
        {"--port", dying->Name(0), "--image", image, "--bypass-bootloader-check", "--json"});
    ASSERT_TRUE(run.Start());
    // The data goes out (the first progress line) and a first block is in flash.
    ASSERT_TRUE(run.WaitForError("progress ", 120000)) << dying->Output();
    const platform::Deadline copied(std::chrono::seconds(60));
    while (sim->Record().OfType("copied").empty() && !copied.Expired()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(sim->Record().OfType("copied").empty());
    dying->Kill();
    CliResult cut = run.Wait(30000);
    ASSERT_NE(cut.exitStatus, -1) << "did not end within 30 s of the server's end";
    EXPECT_NE(cut.exitStatus, 0);
    EXPECT_EQ(OnlyPort(cut).value("result", ""), "failed") << cut.out;

    sim->PowerCycle();
    auto server = ServerFor(sim->LinkPath());
    CliResult repaired = RunCli({"--port", server->Name(0), "--image", image, "--json"});
    EXPECT_EQ(repaired.exitStatus, 0) << repaired.err << server->Output();
    EXPECT_EQ(OnlyPort(repaired).value("result", ""), "programmed") << repaired.out;
    ASSERT_TRUE(sim->Stop());
    EXPECT_NE(sim->Record().FindCommand("G 0 A"), nullptr);
}

TEST_F(NetworkPortEndToEnd, ParallelUpdatesFourUnitsBehindOneServer) {
    std::vector<std::unique_ptr<SimulatorProcess>> sims;
    std::vector<Ser2netPort> ports;
    for (int i = 0; i < 4; ++i) {
        sims.push_back(Sim());
        ports.push_back({true, sims.back()->LinkPath(), 38400, false, 0});
    }
    Ser2netServer server(ports);
    ASSERT_TRUE(server.Start()) << server.Output();
    std::vector<std::string> args = {"--parallel", "--json"};
    for (std::size_t i = 0; i < ports.size(); ++i) {
        args.push_back("--port");
        args.push_back(server.Name(i));
    }
    CliResult r = RunCli(args);
    EXPECT_EQ(r.exitStatus, 0) << r.err << server.Output();
    nlohmann::json document = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(document.is_object()) << r.out;
    ASSERT_EQ(document["ports"].size(), 4u) << r.out;
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(document["ports"][i].value("port", ""), server.Name(i));
        EXPECT_EQ(document["ports"][i].value("result", ""), "programmed") << r.out;
    }
}
