#pragma once
// Runs the built zanfer-update as a child process with its output captured, as a
// script or a production line would.

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <string>
#include <vector>

namespace clitest {

struct CliResult {
    int exitStatus = -1;  // -1: it did not end in time (it was killed)
    std::string out;
    std::string err;
};

class CliProcess {
public:
    // env: extra "NAME=value" entries. asUser: run through setpriv with that user's
    // ids and no supplementary groups (needs root); empty: as this process.
    CliProcess(std::vector<std::string> args, std::vector<std::string> env = {},
               std::string asUser = {});
    ~CliProcess();  // kills and reaps the child if it still runs
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    // Runs the program under a limit on the tasks (processes and threads) its user may
    // have, so that a thread it starts beyond that fails to start. Before Start; only
    // binding with asUser (root's limit is not enforced).
    void LimitTasks(int count) { m_taskLimit = count; }
    bool Start();
    void Signal(int signal);
    // Reads the output until stdout holds text (true) or the time runs out (false).
    bool WaitForOutput(const std::string& text, int timeoutMs);
    // The same for stderr (where the text for people goes with --json).
    bool WaitForError(const std::string& text, int timeoutMs);
    // Reads the output until the child ends or the time runs out.
    CliResult Wait(int timeoutMs);
    pid_t Pid() const { return m_pid; }

private:
    // Collects output until done() holds, the child's output ends or the time runs out.
    bool ReadFor(int timeoutMs, const std::function<bool()>& done);
    // The program path another user can run: the build folder may be closed to that
    // user (a clone under root's home), so the program is copied to a folder of its own.
    bool CopyProgramForOtherUser();

    std::vector<std::string> m_args;
    std::vector<std::string> m_env;
    std::string m_asUser;
    std::string m_program;
    std::string m_programFolder;  // removed with the process object; empty: none made
    int m_taskLimit = 0;          // 0: none
    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
    CliResult m_result;  // the output so far
};

// Runs zanfer-update in a session of its own whose controlling terminal, standard input,
// output and error are the slave of the pseudo-terminal at slavePath, as in a terminal
// window, and collects what reaches the master (masterFd) until it ends.
CliResult RunOnTerminal(int masterFd, const std::string& slavePath, std::vector<std::string> args,
                        int timeoutMs = 120000);

// Start, wait, collect.
CliResult RunCli(std::vector<std::string> args, std::vector<std::string> env = {},
                 int timeoutMs = 120000);

// The line settings a port has, seen from another descriptor of it.
termios LineSettings(const std::string& path);
// Gives the port settings the updater would never choose (9600 baud, canonical input),
// to see that a run puts back what it found.
void SetUnusualSettings(const std::string& path);

}  // namespace clitest
