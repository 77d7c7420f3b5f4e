/*
 * Starts the program as a child process and collects what it writes until it ends or a time limit
 * passes. For a CliProcess, Start assembles the command line and forks with one pipe for each
 * output stream; the waiting methods then share ReadFor, which polls both pipes and lets Drain add
 * to m_result. Wait comes last: it reads to the end, reaps the child and moves the result out.
 * RunOnTerminal goes its own way with a pseudo-terminal, where both streams arrive as one text.
 * The last two functions read and change a port's line settings through a descriptor of their own.
 */
#include "tests/cli/CliRunner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace clitest {
namespace {

// Does a single read, after poll has reported the descriptor, so it does not wait. The end of the
// stream or a lasting error closes the descriptor and sets it to -1, which is how the other
// methods see that the stream is over; an interrupted read leaves it open for the next round.
void Drain(int& fd, std::string& into) {
    char buffer[4096];
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
        into.append(buffer, static_cast<size_t>(got));
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        close(fd);
        fd = -1;
    }
}

}  // namespace

CliProcess::CliProcess(std::vector<std::string> args, std::vector<std::string> env,
                       std::string asUser)
    : m_args(std::move(args)),
      m_env(std::move(env)),
      m_asUser(std::move(asUser)),
      m_program(ZANFER_UPDATE_PATH) {}

CliProcess::~CliProcess() {
    // Wait sets m_pid back to -1 after reaping, so a number the system may have given to another
    // process by then is not signalled.
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0) {
        close(m_out);
    }
    if (m_err >= 0) {
        close(m_err);
    }
    if (!m_programFolder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_programFolder, ignored);
    }
}

bool CliProcess::CopyProgramForOtherUser() {
    namespace fs = std::filesystem;
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X
    // characters.
    char folder[] = "/tmp/zanfer-cli-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        return false;
    }
    // Noted before the copy is tried, so that the destructor removes the folder even if the copy
    // fails.
    m_programFolder = folder;
    std::error_code error;
    const fs::path copy = fs::path(folder) / "zanfer-update";
    fs::copy_file(ZANFER_UPDATE_PATH, copy, error);
    if (error) {
        return false;
    }
    // mkdtemp makes a folder that only its owner can enter. The other user needs the execute
    // permission on the folder to reach the copy, and on the copy to run it.
    const auto readAndRun = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(folder, readAndRun, error);
    fs::permissions(copy, readAndRun, error);
    m_program = copy.string();
    return !error;
}

// Wrappers go in front of the program, each ended by "--" so that it leaves the later options
// alone. For user id 1000, a limit of 5 and --list the line is: setpriv --reuid=1000 --regid=1000
// --clear-groups -- prlimit --nproc=5:5 -- program --list. Both wrappers replace themselves with
// the next command, so m_pid ends up as the program's own and Signal reaches it.
bool CliProcess::Start() {
    std::vector<std::string> argv;
    if (!m_asUser.empty()) {
        const passwd* user = getpwnam(m_asUser.c_str());
        if (user == nullptr || !CopyProgramForOtherUser()) {
            return false;
        }
        argv = {"setpriv", "--reuid=" + std::to_string(user->pw_uid),
                "--regid=" + std::to_string(user->pw_gid), "--clear-groups", "--"};
    }
    if (m_taskLimit > 0) {
        const std::string limit = std::to_string(m_taskLimit);
        // Soft and hard limit are equal, so an ordinary user's program cannot raise its limit
        // again.
        argv.insert(argv.end(), {"prlimit", "--nproc=" + limit + ":" + limit, "--"});
    }
    argv.push_back(m_program);
    argv.insert(argv.end(), m_args.begin(), m_args.end());
    std::vector<std::string> env;
    // The exec call replaces the whole environment, so the inherited entries are copied; a
    // preloaded test bed reaches the program this way.
    for (char** e = environ; *e != nullptr; ++e) {
        env.push_back(*e);
    }
    env.insert(env.end(), m_env.begin(), m_env.end());

    int out[2];
    int err[2];
    if (pipe(out) != 0 || pipe(err) != 0) {
        return false;
    }
    m_pid = fork();
    if (m_pid < 0) {
        return false;
    }
    if (m_pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        // Reading standard input gives end of file at once, so the program cannot wait for a key
        // or take the test runner's input.
        int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        std::vector<char*> rawArgs;
        for (auto& a : argv) {
            rawArgs.push_back(a.data());
        }
        rawArgs.push_back(nullptr);
        std::vector<char*> rawEnv;
        for (auto& e : env) {
            rawEnv.push_back(e.data());
        }
        rawEnv.push_back(nullptr);
        execvpe(rawArgs[0], rawArgs.data(), rawEnv.data());
        // Reached only if exec failed. _exit skips the exit handlers and buffered output copied
        // from the test process; the test sees status 127.
        _exit(127);
    }
    // While the parent held a write end, its own reads would never see the end of the stream and
    // Wait would run into its time limit.
    close(out[1]);
    close(err[1]);
    m_out = out[0];
    m_err = err[0];
    return true;
}

void CliProcess::Signal(int signal) {
    if (m_pid > 0) {
        kill(m_pid, signal);
    }
}

bool CliProcess::ReadFor(int timeoutMs, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // done() is asked before any waiting, so text collected by an earlier call counts at once.
    while ((m_out >= 0 || m_err >= 0) && !done()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) {
            return false;
        }
        // poll ignores a descriptor of -1 and reports no events for it, so a stream that has ended
        // can stay in the array.
        pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
        if (poll(fds, 2, static_cast<int>(left)) <= 0) {
            continue;
        }
        // Any event counts, not just POLLIN: a closed pipe may report only a hang-up, and Drain
        // has to read the end of file to close it.
        if (fds[0].revents != 0) {
            Drain(m_out, m_result.out);
        }
        if (fds[1].revents != 0) {
            Drain(m_err, m_result.err);
        }
    }
    return done();
}

bool CliProcess::WaitForOutput(const std::string& text, int timeoutMs) {
    // Searches everything collected so far, so waiting again for a text already seen returns at
    // once and not at its next appearance.
    return ReadFor(timeoutMs, [&] { return m_result.out.find(text) != std::string::npos; });
}

bool CliProcess::WaitForError(const std::string& text, int timeoutMs) {
    return ReadFor(timeoutMs, [&] { return m_result.err.find(text) != std::string::npos; });
}

CliResult CliProcess::Wait(int timeoutMs) {
    bool ended = ReadFor(timeoutMs, [&] { return m_out < 0 && m_err < 0; });
    if (!ended) {
        kill(m_pid, SIGKILL);  // hung: the test fails on the status
    }
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
    CliResult result = std::move(m_result);
    // After a timeout or a death by signal the status stays -1, but the output up to then is still
    // returned.
    if (ended && WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    }
    return result;
}

CliResult RunOnTerminal(int masterFd, const std::string& slavePath, std::vector<std::string> args,
                        int timeoutMs) {
    args.insert(args.begin(), ZANFER_UPDATE_PATH);
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    CliResult result;
    pid_t pid = fork();
    if (pid < 0) {
        return result;
    }
    if (pid == 0) {
        // A new session has no controlling terminal, which is what lets the slave opened next
        // become it.
        setsid();
        int fd = open(slavePath.c_str(), O_RDWR);  // the first terminal opened: the controlling one
        if (fd < 0) {
            _exit(127);
        }
        for (int stream = 0; stream <= 2; ++stream) {
            dup2(fd, stream);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The master stays open (its owner closes it); a read that brings nothing (EIO once
    // the last slave closed) just ends the drain.
    auto drain = [&](int waitMs) {
        pollfd watch = {masterFd, POLLIN, 0};
        char buffer[4096];
        // waitMs is a limit on silence, not on the whole drain: reading goes on as long as more
        // output arrives within it.
        while (poll(&watch, 1, waitMs) > 0) {
            ssize_t got = read(masterFd, buffer, sizeof buffer);
            if (got <= 0) {
                return;
            }
            result.out.append(buffer, static_cast<size_t>(got));
        }
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        // Reading comes before the check for the end, because a child that has filled the
        // terminal's buffer would block in its write and never finish.
        drain(100);
        if (waitpid(pid, &status, WNOHANG) == pid) {
            drain(100);  // what the child wrote last is still in the terminal
            result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return result;
        }
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return result;
}

CliResult RunCli(std::vector<std::string> args, std::vector<std::string> env, int timeoutMs) {
    CliProcess process(std::move(args), std::move(env));
    if (!process.Start()) {
        // A failed start returns the default result, so its status is -1 just as after a timeout.
        return {};
    }
    return process.Wait(timeoutMs);
}

// The line settings a port has, seen from another descriptor of it.
termios LineSettings(const std::string& path) {
    termios tio{};
    // O_NOCTTY keeps the port from becoming the test's controlling terminal, and O_NONBLOCK keeps
    // open from waiting for a carrier.
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(fd, 0) << path;
    EXPECT_EQ(tcgetattr(fd, &tio), 0);
    close(fd);
    return tio;
}

void SetUnusualSettings(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios tio{};
    // Starts from the current settings, so that only the input mode and the speeds differ
    // afterwards.
    ASSERT_EQ(tcgetattr(fd, &tio), 0);
    tio.c_lflag |= ICANON;
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &tio), 0);
    close(fd);
}

}  // namespace clitest
