#include "platform/SerialDevice.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

#include "platform/SerialReadVerdict.h"
#include "platform/SerialTrace.h"
#include "platform/SysCall.h"
#include "platform/SystemError.h"

namespace platform {
namespace {

struct BaudEntry {
    int rate;
    speed_t code;
};

constexpr BaudEntry kBaudTable[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

bool BaudCode(int rate, speed_t& code) {
    for (const auto& entry : kBaudTable) {
        if (entry.rate == rate) {
            code = entry.code;
            return true;
        }
    }
    return false;
}

// A tty that another process opened and marked exclusive, seen from here. Root passes
// the kernel's TIOCEXCL check on open, so the mark is read back to keep root out too.
bool HeldExclusivelyElsewhere(int fd) {
    int exclusive = 0;
    return ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
}

// Unix 98 pseudo-terminal slaves (/dev/pts/N) have the character majors 136 to 143.
constexpr unsigned kFirstPtySlaveMajor = 136;
constexpr unsigned kLastPtySlaveMajor = 143;

// How long Close waits for the bytes still queued to leave before it puts the settings
// found at open back: a line that does not drain (a peer that stopped reading) is given
// this long.
constexpr std::chrono::milliseconds kDrainWait{500};

void PutSerialFlagsBack(int fd, int flags) {
    serial_struct serial{};
    if (ioctl(fd, TIOCGSERIAL, &serial) == 0) {
        serial.flags = flags;
        ioctl(fd, TIOCSSERIAL, &serial);
    }
}

bool IsPseudoTerminal(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) {
        return false;
    }
    unsigned kind = major(info.st_rdev);
    return kind >= kFirstPtySlaveMajor && kind <= kLastPtySlaveMajor;
}

}  // namespace

// The descriptor, the settings found at open and the driver's serial flags before
// SetLowLatency changed them. Another thread may read the flags while the owner changes
// them (RestoreOpenSerialDevices), hence atomics.
struct SerialPortState {
    int fd = -1;
    bool settingsRead = false;
    termios settings{};
    bool lowLatencyAsked = false;
    std::atomic<bool> serialFlagsChanged{false};
    std::atomic<int> savedSerialFlags{0};
};

void SerialPortStateDeleter::operator()(SerialPortState* state) const {
    delete state;
}

// A device node this user may not open: EACCES, or EPERM.
SerialFault SerialDevice::AccessDeniedFault(bool opening) {
    return opening ? SerialFault::Denied : SerialFault::Other;
}

// The portable codes (EIO, ENXIO, ENODEV) cover every way a tty goes away.
bool SerialDevice::IsUnpluggedError(const std::error_code&) {
    return false;
}

void SerialDevice::PutBack(const SerialPortState& port) {
    if (port.serialFlagsChanged) {
        PutSerialFlagsBack(port.fd, port.savedSerialFlags);
    }
    if (port.settingsRead) {
        tcsetattr(port.fd, TCSANOW, &port.settings);
    }
}

std::error_code SerialDevice::NotOpenError() {
    return SystemError(EBADF);
}

bool SerialDevice::OpenPort(const std::string& path) {
    int fd = RetryOnEintr(
        [&] { return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
    if (fd < 0) {
        return Fail(LastSystemError(), true);
    }
    // flock keeps out every other opener, also one in this process; on a serial port
    // TIOCEXCL adds the kernel's own exclusive mode for programs that do not use flock.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        return Fail(SystemError(error), true);
    }
    if (isatty(fd)) {
        if (HeldExclusivelyElsewhere(fd)) {
            ::close(fd);
            return Fail(SystemError(EBUSY), true);
        }
        // A pseudo-terminal lives on while its master is open, and so would the
        // exclusive mark of a process that died holding it: no later open would
        // succeed. There flock alone guards the port; the lock dies with its holder.
        if (!IsPseudoTerminal(fd)) {
            ioctl(fd, TIOCEXCL);
        }
    }
    m_port.reset(new SerialPortState);
    m_port->fd = fd;
    m_port->settingsRead = isatty(fd) && tcgetattr(fd, &m_port->settings) == 0;
    return true;
}

bool SerialDevice::ApplyLineSettings(int baud) {
    speed_t code;
    if (!BaudCode(baud, code)) {
        return Fail(SystemError(EINVAL));
    }
    termios tio{};
    if (tcgetattr(m_port->fd, &tio) != 0) {
        return Fail(LastSystemError());
    }
    cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (cfsetispeed(&tio, code) != 0 || cfsetospeed(&tio, code) != 0) {
        return Fail(LastSystemError());
    }
    bool taken = tcsetattr(m_port->fd, TCSANOW, &tio) == 0;
    std::error_code error = taken ? std::error_code() : LastSystemError();
    Trace(SerialTraceEntry::What::Configure, baud, taken);
    return taken || Fail(error);
}

// ASYNC_LOW_LATENCY is one of the flags an unprivileged user may change; the common
// USB-serial drivers (FTDI among them) turn it into a latency timer of 1 ms. Drivers
// without serial settings (a pseudo-terminal) refuse TIOCGSERIAL with ENOTTY or
// EINVAL; others (CDC-class) accept it and ignore the flag. Neither is a failure.
bool SerialDevice::AskLowLatency(bool on) {
    SerialPortState& port = *m_port;
    port.lowLatencyAsked = true;
    serial_struct serial{};
    bool taken = false;
    if (ioctl(port.fd, TIOCGSERIAL, &serial) == 0) {
        // The flags are an int; the kernel's header defines the flag unsigned.
        const int lowLatency = static_cast<int>(ASYNC_LOW_LATENCY);
        int old = serial.flags;
        serial.flags = on ? (old | lowLatency) : (old & ~lowLatency);
        taken = serial.flags == old || ioctl(port.fd, TIOCSSERIAL, &serial) == 0;
        if (taken && serial.flags != old && !port.serialFlagsChanged) {
            port.savedSerialFlags = old;
            port.serialFlagsChanged = true;
        }
    }
    Trace(SerialTraceEntry::What::LowLatency, on ? 1 : 0, taken);
    return taken;
}

void SerialDevice::ClosePort() {
    SerialPortState& port = *m_port;
    if (port.lowLatencyAsked) {
        serial_struct serial{};
        bool restored = port.serialFlagsChanged && ioctl(port.fd, TIOCGSERIAL, &serial) == 0;
        if (restored) {
            serial.flags = port.savedSerialFlags;
            restored = ioctl(port.fd, TIOCSSERIAL, &serial) == 0;
        }
        Trace(SerialTraceEntry::What::LowLatency, 0, restored);
    }
    if (port.settingsRead && !m_gone) {
        // The settings found at open go back only after the bytes still queued have
        // left: changing the rate under them would garble the last command.
        WaitForOutputToDrain(port.fd, Deadline(kDrainWait));
        tcsetattr(port.fd, TCSANOW, &port.settings);
    }
    if (isatty(port.fd)) {
        ioctl(port.fd, TIOCNXCL);
    }
    ::close(port.fd);  // also releases the flock
}

// A pseudo-terminal has no modem lines; asking for them there does no harm.
bool SerialDevice::ChangeModemLine(ModemLine line, bool on, std::error_code& error) {
    int bit = line == ModemLine::Dtr ? TIOCM_DTR : TIOCM_RTS;
    if (ioctl(m_port->fd, on ? TIOCMBIS : TIOCMBIC, &bit) == 0) {
        return true;
    }
    bool noLines = errno == ENOTTY || errno == EINVAL || errno == ENOTSUP;
    error = noLines ? std::error_code() : LastSystemError();
    return false;
}

std::error_code SerialDevice::Flush(bool output) {
    return tcflush(m_port->fd, output ? TCIOFLUSH : TCIFLUSH) == 0 ? std::error_code()
                                                                   : LastSystemError();
}

int SerialDevice::CountWaiting() {
    pollfd pfd{m_port->fd, POLLIN, 0};
    if (PollUntil(pfd, Deadline::Passed()) < 0) {
        Fail(LastSystemError());
        return -1;
    }
    int count = 0;
    if (ioctl(m_port->fd, FIONREAD, &count) != 0) {
        Fail(LastSystemError());
        return -1;
    }
    if (count == 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL))) {
        NoteGone(SystemError(EIO));
        return -1;
    }
    return count;
}

SerialReadVerdict JudgeSerialRead(short revents, long got, int error) {
    if (got > 0) {
        return SerialReadVerdict::Data;  // what came before a hang-up is still read
    }
    if (revents & (POLLHUP | POLLERR | POLLNVAL)) {
        return SerialReadVerdict::HungUp;
    }
    if (got == 0 || error == EAGAIN || error == EWOULDBLOCK) {
        return SerialReadVerdict::NothingYet;
    }
    return SerialReadVerdict::Failed;
}

long SerialDevice::ReadOpen(void* buffer, std::size_t size, const Deadline& until) {
    pollfd pfd{m_port->fd, POLLIN, 0};
    int ready = PollUntil(pfd, until);
    if (ready < 0) {
        Fail(LastSystemError());
        return -1;
    }
    if (ready == 0) {
        return 0;
    }
    ssize_t got = RetryOnEintr([&] { return ::read(m_port->fd, buffer, size); });
    const int error = got < 0 ? errno : 0;
    switch (JudgeSerialRead(pfd.revents, static_cast<long>(got), error)) {
        case SerialReadVerdict::Data:
            return got;
        case SerialReadVerdict::NothingYet:
            return 0;
        case SerialReadVerdict::HungUp:
            NoteGone(SystemError(EIO));
            return -1;
        case SerialReadVerdict::Failed:
            break;
    }
    Fail(SystemError(error));
    return -1;
}

long SerialDevice::WriteOpen(const void* data, std::size_t size, const Deadline& until) {
    const int fd = m_port->fd;
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    while (done < size) {
        ssize_t put = RetryOnEintr([&] { return ::write(fd, bytes + done, size - done); });
        if (put > 0) {
            done += static_cast<std::size_t>(put);
            continue;
        }
        if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            Fail(LastSystemError());
            return -1;
        }
        if (until.Expired()) {
            break;
        }
        pollfd pfd{fd, POLLOUT, 0};
        int ready = PollUntil(pfd, until);
        if (ready < 0) {
            Fail(LastSystemError());
            return -1;
        }
        if (ready > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) &&
            !(pfd.revents & POLLOUT)) {
            NoteGone(SystemError(EIO));
            return -1;
        }
    }
    return static_cast<long>(done);
}

LatencyTimerControl SystemLatencyTimerControl() {
    return LatencyTimerControl::LowLatencyRequest;
}

}  // namespace platform
