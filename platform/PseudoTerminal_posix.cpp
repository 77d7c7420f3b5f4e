/*
 * Creates a pseudo-terminal pair, keeps the master descriptor and, when asked, one slave
 * descriptor, and can put a symbolic link to the slave's path. A failing step in Open goes through
 * Fail, which records the error and closes what was opened so far. Publish links to the path that
 * Open stored, so it belongs after a successful Open. Reads and writes touch no error member:
 * errno goes straight to the caller's pointer.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/PseudoTerminal.h"
#include "platform/SysCall.h"

namespace platform {
namespace {

constexpr std::size_t kSlaveNameSize = 128;
constexpr std::size_t kLinkTargetSize = 256;

bool MakeRaw(int fd) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        return false;
    }
    cfmakeraw(&tio);
    // CLOCAL makes the line ignore modem status lines, CREAD turns the receiver on.
    tio.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&tio, B38400);
    cfsetospeed(&tio, B38400);
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

// A speed_t code need not equal the rate in numbers, so the rate comes from this table alone.
int BaudOf(speed_t code) {
    static const std::pair<speed_t, int> kRates[] = {
        {B1200, 1200},     {B2400, 2400},     {B4800, 4800},     {B9600, 9600},
        {B19200, 19200},   {B38400, 38400},   {B57600, 57600},   {B115200, 115200},
        {B230400, 230400}, {B460800, 460800}, {B921600, 921600},
    };
    for (const auto& [c, rate] : kRates) {
        if (c == code) {
            return rate;
        }
    }
    return 0;
}

// The count as it is; the error, when asked for, goes to the caller alone.
long WithError(long value, int* error) {
    if (error != nullptr) {
        *error = value < 0 ? errno : 0;
    }
    return value;
}

}  // namespace

PseudoTerminal::~PseudoTerminal() {
    Close();
}

bool PseudoTerminal::Fail(const std::string& what) {
    // errno is saved first, because building the text and closing descriptors may change it.
    m_lastError = errno;
    m_lastErrorText = what + ": " + std::strerror(m_lastError);
    Close();
    return false;
}

bool PseudoTerminal::Open(MasterIo io, Slave slave) {
    // Has to run before m_slavePath is overwritten: RemoveLink compares an earlier link with the
    // old path.
    Close();
    int flags = O_RDWR | O_NOCTTY | O_CLOEXEC | (io == MasterIo::NonBlocking ? O_NONBLOCK : 0);
    m_master = posix_openpt(flags);
    if (m_master < 0) {
        return Fail("posix_openpt");
    }
    char name[kSlaveNameSize];
    if (grantpt(m_master) != 0 || unlockpt(m_master) != 0 ||
        ptsname_r(m_master, name, sizeof name) != 0) {
        return Fail("pseudo-terminal set-up");
    }
    m_slavePath = name;
    // The master's termios calls reach the slave's settings, so the line is made raw
    // the same way whether a slave is held or not.
    if (!MakeRaw(m_master)) {
        return Fail("raw mode on " + m_slavePath);
    }
    if (slave == Slave::Held) {
        m_slave =
            RetryOnEintr([&] { return ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK); });
        if (m_slave < 0) {
            return Fail("opening " + m_slavePath);
        }
    }
    m_lastError = 0;
    return true;
}

bool PseudoTerminal::Publish(const std::string& linkPath) {
    // lstat looks at the link itself, so a link whose device is gone is found and replaced too.
    struct stat info {};
    if (::lstat(linkPath.c_str(), &info) == 0) {
        if (!S_ISLNK(info.st_mode)) {
            m_lastError = EEXIST;
            m_lastErrorText = linkPath + " exists and is not a symbolic link";
            return false;
        }
        ::unlink(linkPath.c_str());
    }
    if (::symlink(m_slavePath.c_str(), linkPath.c_str()) != 0) {
        m_lastError = errno;
        m_lastErrorText = "symlink " + linkPath + ": " + std::strerror(m_lastError);
        return false;
    }
    // Noted only once the link exists, so Close leaves alone a path that Publish failed on.
    m_linkPath = linkPath;
    return true;
}

// Removes the link only while it still leads to this device.
void PseudoTerminal::RemoveLink() {
    if (m_linkPath.empty()) {
        return;
    }
    char target[kLinkTargetSize];
    // readlink writes no terminating zero, so the text is built from the returned count.
    ssize_t n = ::readlink(m_linkPath.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == m_slavePath) {
        ::unlink(m_linkPath.c_str());
    }
    m_linkPath.clear();
}

void PseudoTerminal::Close() {
    // The link goes first: once the pair is closed, the system may give the same slave path to
    // another pair.
    RemoveLink();
    for (int* fd : {&m_slave, &m_master}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
}

long PseudoTerminal::ReadMaster(void* buffer, std::size_t size, int* error) {
    return WithError(RetryOnEintr([&] { return ::read(m_master, buffer, size); }), error);
}

long PseudoTerminal::WriteMaster(const void* data, std::size_t size, int* error) {
    return WithError(RetryOnEintr([&] { return ::write(m_master, data, size); }), error);
}

int PseudoTerminal::FarEndBaud() const {
    termios tio{};
    if (m_master < 0 || tcgetattr(m_master, &tio) != 0) {
        return -1;
    }
    return BaudOf(cfgetospeed(&tio));
}

}  // namespace platform
