/*
 * Creates a pseudo-terminal pair, offers its slave end under a symbolic link and takes both away
 * again. Open comes first, because Publish links to the slave path it stores; Close undoes both
 * and can be repeated.
 */
#include "sim/PseudoTerminal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {
namespace {

// Reads errno, so it has to run before clean-up calls such as close, which may change it.
std::string SystemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

bool MakeRaw(int fd) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        return false;
    }
    cfmakeraw(&tio);
    // CLOCAL ignores the modem control lines and CREAD enables the receiver.
    tio.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&tio, B38400);
    cfsetospeed(&tio, B38400);
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

}  // namespace

bool PseudoTerminal::Open(std::string& error) {
    Close();
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master < 0) {
        error = SystemError("posix_openpt");
        return false;
    }
    char name[128];
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name)) {
        error = SystemError("pseudo-terminal set-up");
        ::close(master);
        return false;
    }
    int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (slave < 0 || !MakeRaw(slave)) {
        error = SystemError(std::string("opening ") + name);
        if (slave >= 0) {
            ::close(slave);
        }
        ::close(master);
        return false;
    }
    // Stored only once everything has worked, so a failed Open leaves the object closed.
    m_master = master;
    m_slave = slave;
    m_slavePath = name;
    return true;
}

bool PseudoTerminal::Publish(const std::string& linkPath, std::string& error) {
    struct stat info {};
    // lstat looks at the link itself, so a link whose target is gone is still found and replaced.
    if (::lstat(linkPath.c_str(), &info) == 0) {
        if (!S_ISLNK(info.st_mode)) {
            error = linkPath + " exists and is not a symbolic link";
            return false;
        }
        ::unlink(linkPath.c_str());
    }
    if (::symlink(m_slavePath.c_str(), linkPath.c_str()) != 0) {
        error = SystemError("symlink " + linkPath);
        return false;
    }
    m_linkPath = linkPath;
    return true;
}

void PseudoTerminal::Close() {
    if (!m_linkPath.empty()) {
        // Remove the link only while it still leads to this device.
        char target[256];
        // readlink adds no terminator, so the length it returns marks the end of the target. If
        // the link has been pointed at another device since, it stays.
        ssize_t n = ::readlink(m_linkPath.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == m_slavePath) {
            ::unlink(m_linkPath.c_str());
        }
        m_linkPath.clear();
    }
    if (m_slave >= 0) {
        ::close(m_slave);
        m_slave = -1;
    }
    if (m_master >= 0) {
        ::close(m_master);
        m_master = -1;
    }
}

}  // namespace sim
