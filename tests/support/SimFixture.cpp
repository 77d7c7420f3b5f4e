/*
 * Gives a test a simulated instrument, in this process or as a child process, and reads back what
 * it did. Both kinds make a temporary folder and put the flash and event files into it, except
 * where the in-process options name other paths. Events come from the simulator object or are
 * parsed from the event file, and either way end up in a SimRecord, which filters them by type,
 * mode or text. Waiting is done by polling through WaitUntil(). The destructors stop the simulator
 * before they remove the folder, since it may still be using the files there.
 */
#include "tests/support/SimFixture.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "platform/TempFile.h"

namespace testsupport {
namespace {

constexpr int kStartTimeoutMs = 5000;
constexpr int kStopTimeoutMs = 5000;

std::string MakeFolder() {
    std::string pattern = platform::TempFolder() + "/zanfer-sim-XXXXXX";
    // mkdtemp() fills in the X's in place, so it needs a writable copy with its own terminating
    // zero. An empty result means failure, which both Start() methods check.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    return ::mkdtemp(name.data()) != nullptr ? std::string(name.data()) : std::string();
}

void RemoveFolder(const std::string& folder) {
    if (!folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}

// The condition is tested before the clock, so it runs at least once, even with a timeout of 0.
// The timeout is not exact: the last sleep of 10 ms and the condition's own run time can go beyond
// it.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

std::vector<sim::Event> ReadEventFile(const std::string& path) {
    std::vector<sim::Event> events;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        sim::Event event;
        // Lines that do not parse are skipped, so one of them does not cost the rest of the
        // record.
        if (sim::ParseEventLine(line, event)) {
            events.push_back(std::move(event));
        }
    }
    return events;
}

std::vector<sim::Event> SimRecord::OfType(const std::string& type) const {
    std::vector<sim::Event> found;
    for (const auto& event : m_events) {
        if (event.type == type) {
            found.push_back(event);
        }
    }
    return found;
}

std::vector<std::string> SimRecord::Commands() const {
    std::vector<std::string> texts;
    for (const auto& event : m_events) {
        if (event.type == "command") {
            texts.push_back(event.Text("text"));
        }
    }
    return texts;
}

std::vector<std::string> SimRecord::CommandsIn(const std::string& mode) const {
    std::vector<std::string> texts;
    for (const auto& event : m_events) {
        if (event.type == "command" && event.Text("mode") == mode) {
            texts.push_back(event.Text("text"));
        }
    }
    return texts;
}

// The result points into m_events. Record() returns a SimRecord by value, so keep that in a
// variable for as long as the pointer is used.
const sim::Event* SimRecord::FindCommand(const std::string& text) const {
    for (const auto& event : m_events) {
        if (event.type == "command" && event.Text("text") == text) {
            return &event;
        }
    }
    return nullptr;
}

const sim::Event* SimRecord::Summary() const {
    for (const auto& event : m_events) {
        if (event.type == "summary") {
            return &event;
        }
    }
    return nullptr;
}

SimulatedInstrument::SimulatedInstrument(sim::Options options)
    : m_folder(MakeFolder()), m_options(std::move(options)) {
    // The paths must be settled before the simulator is built from m_options below; m_folder is
    // already set, as it is declared before m_options.
    if (m_options.flashPath.empty()) {
        m_options.flashPath = m_folder + "/flash.bin";
    }
    if (m_options.eventsPath.empty()) {
        m_options.eventsPath = m_folder + "/events.jsonl";
    }
    m_sim = std::make_unique<sim::Instrument>(m_options);
}

SimulatedInstrument::~SimulatedInstrument() {
    Stop();
    RemoveFolder(m_folder);
}

bool SimulatedInstrument::Start() {
    return !m_folder.empty() && m_sim->Start();
}

void SimulatedInstrument::Stop() {
    m_sim->Stop();
}

bool SimulatedInstrument::WaitForEvent(const std::string& type, int timeoutMs,
                                       std::size_t count) const {
    // Each poll takes a new copy of the record and counts again; a count of 0 is met at once.
    return WaitUntil([&] { return Record().OfType(type).size() >= count; }, timeoutMs);
}

std::vector<uint8_t> SimulatedInstrument::ReadFlash() const {
    return ReadFileBytes(m_options.flashPath);
}

SimulatorProcess::SimulatorProcess(std::vector<std::string> arguments)
    : m_arguments(std::move(arguments)), m_folder(MakeFolder()) {
    m_linkPath = m_folder + "/ttySIM0";
    m_flashPath = m_folder + "/flash.bin";
    m_eventsPath = m_folder + "/events.jsonl";
}

SimulatorProcess::~SimulatorProcess() {
    Stop();
    RemoveFolder(m_folder);
}

std::string SimulatorProcess::ProgramPath() {
    if (const char* path = std::getenv("ZANFER_SIM")) {
        return path;
    }
#ifdef ZANFER_SIM_EXECUTABLE
    return ZANFER_SIM_EXECUTABLE;
#else
    return "zanfer-sim";
#endif
}

bool SimulatorProcess::Start() {
    if (m_folder.empty() || m_pid > 0) {
        return false;
    }
    std::vector<std::string> argv = {ProgramPath(), "--link",   m_linkPath,  "--flash",
                                     m_flashPath,   "--events", m_eventsPath};
    argv.insert(argv.end(), m_arguments.begin(), m_arguments.end());
    std::vector<char*> raw;
    // raw points into argv's strings, so argv must not change between here and execv().
    for (auto& arg : argv) {
        raw.push_back(arg.data());
    }
    raw.push_back(nullptr);
    std::string outputPath = m_folder + "/output.txt";
    pid_t pid = ::fork();
    if (pid < 0) {
        return false;
    }
    if (pid == 0) {
        int output = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (output >= 0) {
            ::dup2(output, STDOUT_FILENO);
            ::dup2(output, STDERR_FILENO);
        }
        ::execv(raw[0], raw.data());
        ::_exit(127);
    }
    m_pid = pid;
    struct stat info {};
    // Two things end the wait early: the link appears, or the child ends. The second also returns
    // true, to stop the polling at once, and is told apart by m_pid being -1.
    bool up = WaitUntil(
        [&] {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;  // it ended before it came up
                return true;
            }
            // stat() follows a symbolic link, so a link without an existing target does not count
            // yet.
            return ::stat(m_linkPath.c_str(), &info) == 0;
        },
        kStartTimeoutMs);
    // After a timeout m_pid keeps its value, so that Stop() or the destructor still ends the
    // child.
    return up && m_pid > 0;
}

bool SimulatorProcess::Stop() {
    if (m_pid <= 0) {
        return false;
    }
    ::kill(m_pid, SIGTERM);
    int status = 0;
    bool ended =
        WaitUntil([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; }, kStopTimeoutMs);
    if (!ended) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &status, 0);
    }
    m_pid = -1;
    // An exit with status 0 in time gives true; status 3, an end by a signal, or the forced kill
    // gives false.
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void SimulatorProcess::PowerCycle() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGUSR1);
    }
}

std::string SimulatorProcess::Output() const {
    auto bytes = ReadFileBytes(m_folder + "/output.txt");
    return std::string(bytes.begin(), bytes.end());
}

SimRecord SimulatorProcess::Record() const {
    return SimRecord(ReadEventFile(m_eventsPath));
}

bool SimulatorProcess::WaitForEvent(const std::string& type, int timeoutMs,
                                    std::size_t count) const {
    return WaitUntil([&] { return Record().OfType(type).size() >= count; }, timeoutMs);
}

std::vector<uint8_t> SimulatorProcess::ReadFlash() const {
    return ReadFileBytes(m_flashPath);
}

}  // namespace testsupport
