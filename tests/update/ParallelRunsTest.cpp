// Two update sequences on two threads at once, each against its own simulated unit,
// each with its own trace: a unit waiting in its boot loader, and a unit running its
// firmware that the discovery switches over. Nothing of one run may show in the other's
// trace, nothing may go to the process's debug output, and (under ThreadSanitizer) the
// two runs must share no mutable state.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "isp/IspTrace.h"
#include "platform/DebugOutput.h"
#include "tests/isp/IntelHexWriter.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/SimFixture.h"
#include "update/RunState.h"
#include "update/UpdateOptions.h"
#include "update/UpdateSequence.h"
#include "update/UpdateUi.h"

namespace {

using testsupport::ScratchFolder;

// Messages of one trace, or of the process's debug output, in order.
class Messages {
public:
    void Add(const std::string& message) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.push_back(message);
    }
    std::vector<std::string> All() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }
    // The messages joined and cut into lines (the last one without its line end).
    std::vector<std::string> Lines() const {
        std::string text;
        for (const std::string& message : All()) {
            text += message;
        }
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    bool Contains(const std::string& piece) const {
        auto all = All();
        return std::any_of(all.begin(), all.end(), [&](const std::string& message) {
            return message.find(piece) != std::string::npos;
        });
    }
    // Whether a device path is named, as a whole: "/dev/pts/1" is not named by a message
    // about "/dev/pts/12", which a loaded machine may well give the other unit.
    bool NamesPath(const std::string& path) const {
        for (const std::string& message : All()) {
            for (std::size_t at = message.find(path); at != std::string::npos;
                 at = message.find(path, at + 1)) {
                const std::size_t end = at + path.size();
                if (end == message.size() ||
                    !std::isdigit(static_cast<unsigned char>(message[end]))) {
                    return true;
                }
            }
        }
        return false;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_messages;
};

class QuietUi : public UpdateUi {
public:
    void ShowMessage(const std::string& text) override { shown.Add(text); }
    Messages shown;
};

// One port's whole run: its unit, its sequence with its own state, options, UI and
// trace.
struct PortRun {
    PortRun(const std::string& portName, sim::Options unitOptions, int floor, bool bypass)
        : unit(unitOptions), sequence(state, options, ui) {
        EXPECT_TRUE(unit.Start()) << unit.Error();
        port.number = 1;
        port.name = portName;
        port.devicePath = unit.DevicePath();
        options.bypassBootloaderCheck = bypass;
        IspTrace own;
        own.floor = floor;
        own.sink = [this](const std::string& message) { trace.Add(message); };
        sequence.SetTrace(own, true);
        sequence.SetTempFolder(images.Path());
        sequence.SetPorts({port}, port.number);
        state.busy = true;
    }

    testsupport::SimulatedInstrument unit;
    ScratchFolder images;
    RunState state;
    UpdateOptions options;
    QuietUi ui;
    UpdateSequence sequence;
    platform::PortInfo port;
    Messages trace;
};

sim::Options Unit(bool blankFlash) {
    sim::Options options;
    options.blankFlash = blankFlash;
    return options;
}

TEST(ParallelRuns, EachRunKeepsItsOwnTrace) {
    // A small image of a newer build than the simulated units run, so both are programmed
    // and the runs stay short.
    std::vector<uint8_t> bytes = isptest::PatternBytes(0, 6 * 1024);
    const std::string marker = "ZVER=9.9.9;ZBUILD=900;";
    std::copy(marker.begin(), marker.end(), bytes.begin() + 0x40);
    ScratchFolder files;
    const std::string image = files.Write("parallel.hex", isptest::HexImage({{0, bytes}}));

    Messages processOutput;
    platform::DebugSink previous =
        platform::SetDebugSink([&](const std::string& message) { processOutput.Add(message); });

    // Waits in its boot loader; its trace admits only the programmer's own levels.
    PortRun waiting("simA", Unit(true), 0, false);
    // Runs its firmware and is switched over; its trace admits everything, every read.
    PortRun running("simB", Unit(false), 5, true);
    for (PortRun* run : {&waiting, &running}) {
        run->sequence.SetFirmware(FirmwareSource{image, 900, true});
    }
    std::thread first(UpdateSequence::UpdateWorker, &waiting.sequence);
    std::thread second(UpdateSequence::UpdateWorker, &running.sequence);
    first.join();
    second.join();
    platform::SetDebugSink(previous);

    EXPECT_EQ(waiting.state.outcome.code, 0u) << waiting.state.outcome.code;
    EXPECT_EQ(running.state.outcome.code, 0u) << running.state.outcome.code;
    EXPECT_TRUE(processOutput.All().empty()) << processOutput.All().front();

    struct Expectation {
        const PortRun& run;
        const PortRun& other;
        bool everyRead;  // the floor of 5 admits the dump of every read
    };
    for (const Expectation& e :
         {Expectation{waiting, running, false}, Expectation{running, waiting, true}}) {
        SCOPED_TRACE(e.run.port.name);
        auto lines = e.run.trace.Lines();
        ASSERT_FALSE(lines.empty());
        for (const std::string& line : lines) {
            ASSERT_EQ(line.rfind(e.run.port.name + ": ", 0), 0u) << line;
        }
        EXPECT_FALSE(e.run.trace.Contains(e.other.port.name));
        EXPECT_FALSE(e.run.trace.NamesPath(e.other.unit.DevicePath()));
        EXPECT_TRUE(e.run.trace.Contains("Synchronizing (ESC to abort)"));
        EXPECT_TRUE(e.run.trace.Contains("Now launching the brand new code\n"));
        EXPECT_EQ(e.run.trace.Contains("Read(Length="), e.everyRead);
        // Only the run whose floor admits level 3 from the start shows its port's open.
        EXPECT_EQ(e.run.trace.Contains("COM-Port " + e.run.unit.DevicePath() + " opened...\n"),
                  e.everyRead);
    }
    // Only the unit that ran its firmware was switched over.
    EXPECT_TRUE(running.trace.Contains("Ready Target\r\n"));
    EXPECT_FALSE(waiting.trace.Contains("Ready Target"));
}

}  // namespace
