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

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/SerialTrace.h"
#include "platform/SysCall.h"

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

// Raises or lowers one modem line: whether the device did it, and whether it failed
// (a pseudo-terminal has no modem lines; asking for them there does no harm).
struct LineResult {
    bool taken;
    int error;  // 0: no failure
};

LineResult ModemLine(int fd, int line, bool on) {
    int request = on ? TIOCMBIS : TIOCMBIC;
    if (ioctl(fd, request, &line) == 0) {
        return {true, 0};
    }
    bool noLines = errno == ENOTTY || errno == EINVAL || errno == ENOTSUP;
    return {false, noLines ? 0 : errno};
}

void Trace(const std::string& path, SerialTraceEntry::What what, int value, bool taken) {
    SerialTrace(SerialTraceEntry{path, what, value, taken});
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

// At close the settings found at open go back only after the bytes still queued have
// left: changing the rate under them would garble the last command. A line that does
// not drain (a peer that stopped reading) is given this long.
constexpr auto kDrainWait = std::chrono::milliseconds(500);
constexpr auto kDrainPoll = std::chrono::milliseconds(5);

void WaitForOutputToDrain(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + kDrainWait;
    int queued = 0;
    while (ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kDrainPoll);
    }
}

// What every open device would get back at its Close, kept apart from the device object
// so that another thread can put it back while the owner goes on using the device. An
// entry goes before its descriptor is closed, so no descriptor is touched after that.
struct OpenDeviceEntry {
    const SerialDevice* owner;
    int fd;
    std::vector<unsigned char> settings;  // a termios; empty: none read
    bool serialFlagsChanged = false;
    int savedSerialFlags = 0;
};

std::mutex g_openDevicesMutex;
std::vector<OpenDeviceEntry> g_openDevices;

void NoteOpen(const SerialDevice* owner, int fd, const std::vector<unsigned char>& settings) {
    std::lock_guard<std::mutex> lock(g_openDevicesMutex);
    g_openDevices.push_back(OpenDeviceEntry{owner, fd, settings});
}

void NoteSerialFlags(const SerialDevice* owner, int savedFlags) {
    std::lock_guard<std::mutex> lock(g_openDevicesMutex);
    for (OpenDeviceEntry& entry : g_openDevices) {
        if (entry.owner == owner) {
            entry.serialFlagsChanged = true;
            entry.savedSerialFlags = savedFlags;
        }
    }
}

void NoteClosing(const SerialDevice* owner) {
    std::lock_guard<std::mutex> lock(g_openDevicesMutex);
    std::erase_if(g_openDevices,
                  [owner](const OpenDeviceEntry& entry) { return entry.owner == owner; });
}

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

bool IsDeviceGoneError(int error) {
    return error == EIO || error == ENXIO || error == ENODEV;
}

void RestoreOpenSerialDevices() {
    std::lock_guard<std::mutex> lock(g_openDevicesMutex);
    for (const OpenDeviceEntry& entry : g_openDevices) {
        if (entry.serialFlagsChanged) {
            PutSerialFlagsBack(entry.fd, entry.savedSerialFlags);
        }
        if (entry.settings.size() == sizeof(termios)) {
            termios saved{};
            std::memcpy(&saved, entry.settings.data(), sizeof saved);
            tcsetattr(entry.fd, TCSANOW, &saved);
        }
    }
}

SerialDevice::~SerialDevice() {
    Close();
}

bool SerialDevice::Fail(int error) {
    m_lastError = error;
    return false;
}

bool SerialDevice::NoteGone(int error) {
    m_lastError = error;
    m_gone = true;
    return false;
}

bool SerialDevice::FailOrGone(int error) {
    return IsDeviceGoneError(error) ? NoteGone(error) : Fail(error);
}

bool SerialDevice::Open(const std::string& path) {
    Close();
    int fd = RetryOnEintr(
        [&] { return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
    if (fd < 0) {
        return Fail(errno);
    }
    // flock keeps out every other opener, also one in this process; on a serial port
    // TIOCEXCL adds the kernel's own exclusive mode for programs that do not use flock.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        return Fail(error);
    }
    if (isatty(fd)) {
        if (HeldExclusivelyElsewhere(fd)) {
            ::close(fd);
            return Fail(EBUSY);
        }
        // A pseudo-terminal lives on while its master is open, and so would the
        // exclusive mark of a process that died holding it: no later open would
        // succeed. There flock alone guards the port; the lock dies with its holder.
        if (!IsPseudoTerminal(fd)) {
            ioctl(fd, TIOCEXCL);
        }
    }
    termios saved{};
    m_savedSettings.clear();
    if (isatty(fd) && tcgetattr(fd, &saved) == 0) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(&saved);
        m_savedSettings.assign(bytes, bytes + sizeof saved);
    }
    m_fd = fd;
    m_path = path;
    m_gone = false;
    m_lastError = 0;
    NoteOpen(this, m_fd, m_savedSettings);
    Trace(m_path, SerialTraceEntry::What::Open, 0, true);
    return true;
}

bool SerialDevice::Configure(int baud) {
    if (m_fd < 0) {
        return Fail(EBADF);
    }
    speed_t code;
    if (!BaudCode(baud, code)) {
        return Fail(EINVAL);
    }
    termios tio{};
    if (tcgetattr(m_fd, &tio) != 0) {
        return Fail(errno);
    }
    cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (cfsetispeed(&tio, code) != 0 || cfsetospeed(&tio, code) != 0) {
        return Fail(errno);
    }
    if (tcsetattr(m_fd, TCSANOW, &tio) != 0) {
        Trace(m_path, SerialTraceEntry::What::Configure, baud, false);
        return Fail(errno);
    }
    Trace(m_path, SerialTraceEntry::What::Configure, baud, true);
    return true;
}

// ASYNC_LOW_LATENCY is one of the flags an unprivileged user may change; the common
// USB-serial drivers (FTDI among them) turn it into a latency timer of 1 ms. Drivers
// without serial settings (a pseudo-terminal) refuse TIOCGSERIAL with ENOTTY or
// EINVAL; others (CDC-class) accept it and ignore the flag. Neither is a failure.
bool SerialDevice::SetLowLatency(bool on) {
    if (m_fd < 0) {
        return Fail(EBADF);
    }
    m_lowLatencyAsked = true;
    serial_struct serial{};
    bool taken = false;
    if (ioctl(m_fd, TIOCGSERIAL, &serial) == 0) {
        int old = serial.flags;
        serial.flags = on ? (old | ASYNC_LOW_LATENCY) : (old & ~ASYNC_LOW_LATENCY);
        taken = serial.flags == old || ioctl(m_fd, TIOCSSERIAL, &serial) == 0;
        if (taken && serial.flags != old && !m_serialFlagsChanged) {
            m_serialFlagsChanged = true;
            m_savedSerialFlags = old;
            NoteSerialFlags(this, old);
        }
    }
    Trace(m_path, SerialTraceEntry::What::LowLatency, on ? 1 : 0, taken);
    return taken;
}

void SerialDevice::RestoreLowLatency() {
    if (!m_lowLatencyAsked) {
        return;
    }
    bool restored = false;
    serial_struct serial{};
    if (m_serialFlagsChanged && ioctl(m_fd, TIOCGSERIAL, &serial) == 0) {
        serial.flags = m_savedSerialFlags;
        restored = ioctl(m_fd, TIOCSSERIAL, &serial) == 0;
    }
    Trace(m_path, SerialTraceEntry::What::LowLatency, 0, restored);
    m_lowLatencyAsked = false;
    m_serialFlagsChanged = false;
}

void SerialDevice::RestoreSettings() {
    if (m_savedSettings.size() != sizeof(termios) || m_gone) {
        return;
    }
    WaitForOutputToDrain(m_fd);
    termios saved{};
    std::memcpy(&saved, m_savedSettings.data(), sizeof saved);
    tcsetattr(m_fd, TCSANOW, &saved);
}

void SerialDevice::Close() {
    if (m_fd >= 0) {
        NoteClosing(this);
        RestoreLowLatency();
        RestoreSettings();
        m_savedSettings.clear();
        if (isatty(m_fd)) {
            ioctl(m_fd, TIOCNXCL);
        }
        ::close(m_fd);  // also releases the flock
        m_fd = -1;
        Trace(m_path, SerialTraceEntry::What::Close, 0, true);
    }
    m_path.clear();
}

bool SerialDevice::SetDtr(bool on) {
    return SetModemLine(TIOCM_DTR, on);
}

bool SerialDevice::SetRts(bool on) {
    return SetModemLine(TIOCM_RTS, on);
}

bool SerialDevice::SetModemLine(int line, bool on) {
    if (m_fd < 0) {
        return Fail(EBADF);
    }
    LineResult result = ModemLine(m_fd, line, on);
    auto what = line == TIOCM_DTR ? SerialTraceEntry::What::Dtr : SerialTraceEntry::What::Rts;
    Trace(m_path, what, on ? 1 : 0, result.taken);
    return result.error != 0 ? FailOrGone(result.error) : true;
}

int SerialDevice::BytesWaiting() {
    if (m_fd < 0) {
        Fail(EBADF);
        return -1;
    }
    pollfd pfd{m_fd, POLLIN, 0};
    if (PollWithin(pfd, 0) < 0) {
        Fail(errno);
        return -1;
    }
    int count = 0;
    if (ioctl(m_fd, FIONREAD, &count) != 0) {
        FailOrGone(errno);
        return -1;
    }
    if (count == 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL))) {
        NoteGone(EIO);
        return -1;
    }
    return count;
}

bool SerialDevice::Purge() {
    if (m_fd < 0) {
        return Fail(EBADF);
    }
    if (tcflush(m_fd, TCIOFLUSH) != 0) {
        return FailOrGone(errno);
    }
    return true;
}

bool SerialDevice::PurgeInput() {
    if (m_fd < 0) {
        return Fail(EBADF);
    }
    if (tcflush(m_fd, TCIFLUSH) != 0) {
        return FailOrGone(errno);
    }
    return true;
}

long SerialDevice::Read(void* buffer, std::size_t size, int timeoutMs) {
    if (m_fd < 0) {
        Fail(EBADF);
        return -1;
    }
    if (size == 0) {
        return 0;
    }
    pollfd pfd{m_fd, POLLIN, 0};
    int ready = PollWithin(pfd, timeoutMs < 0 ? 0 : timeoutMs);
    if (ready < 0) {
        Fail(errno);
        return -1;
    }
    if (ready == 0) {
        return 0;
    }
    ssize_t got = RetryOnEintr([&] { return ::read(m_fd, buffer, size); });
    if (got > 0) {
        return got;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return 0;
    }
    // Readable but nothing to read: the line hung up, the other end is gone.
    if (got == 0) {
        NoteGone(EIO);
    } else {
        FailOrGone(errno);
    }
    return -1;
}

long SerialDevice::Write(const void* data, std::size_t size, int timeoutMs) {
    if (m_fd < 0) {
        Fail(EBADF);
        return -1;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    while (done < size) {
        ssize_t put = RetryOnEintr([&] { return ::write(m_fd, bytes + done, size - done); });
        if (put > 0) {
            done += static_cast<std::size_t>(put);
            continue;
        }
        if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            FailOrGone(errno);
            return -1;
        }
        int wait = timeoutMs < 0 ? -1 : MillisecondsUntil(deadline);
        if (timeoutMs >= 0 && wait == 0) {
            break;
        }
        pollfd pfd{m_fd, POLLOUT, 0};
        int ready = PollWithin(pfd, wait);
        if (ready < 0) {
            Fail(errno);
            return -1;
        }
        if (ready > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) &&
            !(pfd.revents & POLLOUT)) {
            NoteGone(EIO);
            return -1;
        }
    }
    return static_cast<long>(done);
}

std::string LatencyTimerAdvice(bool lowLatencyTaken) {
    if (lowLatencyTaken) {
        return "The port's driver took the low-latency request, so the delay is the adapter's "
               "own.";
    }
    return "The port's driver did not take the low-latency request that sets the latency "
           "timer of FTDI adapters to 1 ms.";
}

}  // namespace platform
