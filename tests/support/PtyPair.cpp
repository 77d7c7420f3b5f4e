#include "tests/support/PtyPair.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace testsupport {
namespace {

constexpr int kFillRounds = 50;
constexpr useconds_t kFillPauseUs = 100 * 1000;

}  // namespace

// The master blocks, so that Send() waits for room; no slave is held, so that the code
// under test closing the port is seen on the master.
PtyPair::PtyPair() {
    m_pty.Open(platform::PseudoTerminal::MasterIo::Blocking,
               platform::PseudoTerminal::Slave::Released);
}

PtyPair::~PtyPair() {
    HangUp();
}

bool PtyPair::Send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        long put = m_pty.WriteMaster(bytes.data() + done, bytes.size() - done);
        if (put <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

std::string PtyPair::Receive(int timeoutMs) {
    std::string got;
    for (;;) {
        pollfd pfd{m_pty.MasterFd(), POLLIN, 0};
        if (::poll(&pfd, 1, timeoutMs) <= 0 || !(pfd.revents & POLLIN)) {
            return got;
        }
        char buffer[4096];
        long n = m_pty.ReadMaster(buffer, sizeof buffer);
        if (n <= 0) {
            return got;
        }
        got.append(buffer, static_cast<std::size_t>(n));
    }
}

bool PtyPair::FillTowardsMaster() {
    // A second descriptor of the slave, not locked: the code under test may hold the
    // port's lock.
    int fd = ::open(SlavePath().c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // The kernel moves queued bytes on to the master's side in the background, which
    // makes room again for a while: the line is full once it takes nothing after a pause.
    const std::string junk(4096, 'x');
    bool stalled = false;
    for (int round = 0; round < kFillRounds && !stalled; ++round) {
        bool tookSome = false;
        while (::write(fd, junk.data(), junk.size()) > 0) {
            tookSome = true;
        }
        stalled = !tookSome && (errno == EAGAIN || errno == EWOULDBLOCK);
        ::usleep(kFillPauseUs);
    }
    ::close(fd);
    return stalled;
}

void PtyPair::HangUp() {
    m_pty.Close();
}

}  // namespace testsupport
