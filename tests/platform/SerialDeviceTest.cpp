/*
 * Drives a serial device over pseudo-terminal pairs, so that reads, writes, settings and errors
 * can be checked without hardware. The device opens the slave path, while the test plays the far
 * side: Send feeds the device's input, Receive collects its output and HangUp ends the connection.
 * Tests that need another holder of the port fork a process, and tests of the settings watch the
 * same terminal through a second descriptor. Time limits are checked with wide margins, so that a
 * loaded machine doesn't fail them.
 */
#include "platform/SerialDevice.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/Deadline.h"
#include "platform/SerialReadVerdict.h"
#include "platform/SystemError.h"
#include "tests/support/OtherUser.h"
#include "tests/support/PtyPair.h"
#include "tests/support/SerialTraceCapture.h"

using platform::SerialDevice;
using platform::SerialFault;
using platform::SerialReadVerdict;
using testsupport::PtyPair;

namespace {

// A fatal failure in SetUp keeps the test body from running, so the tests may rely on an open,
// configured device. Members are destroyed in reverse order: the device goes first, while its
// terminal still exists.
struct SerialDeviceTest : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(pty.IsValid());
        ASSERT_TRUE(device.Open(pty.SlavePath()));
        ASSERT_TRUE(device.Configure(38400));
    }
    PtyPair pty;
    SerialDevice device;
};

// Uses the steady clock, so a change of the system time can't distort a measurement. The cast
// truncates: 49.9 ms is reported as 49.
long ElapsedMs(std::chrono::steady_clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count());
}

}  // namespace

TEST_F(SerialDeviceTest, ReadReturnsWaitingDataWithoutWaitingForTheTimeout) {
    ASSERT_TRUE(pty.Send("OK\r\n"));
    char buffer[16];
    auto start = std::chrono::steady_clock::now();
    long got = device.Read(buffer, sizeof buffer, 5000);
    // A limit of 2000 ms is far below the 5000 ms time-out, so passing it shows that the data
    // ended the read.
    EXPECT_LT(ElapsedMs(start), 2000);
    ASSERT_EQ(got, 4);
    EXPECT_EQ(std::string(buffer, 4), "OK\r\n");
}

TEST_F(SerialDeviceTest, ReadWithNothingThereReturnsZeroAfterTheTimeout) {
    char buffer[16];
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(device.Read(buffer, sizeof buffer, 50), 0);
    // The limit is 45 rather than 50 to leave a little room for truncation and timer rounding.
    EXPECT_GE(ElapsedMs(start), 45);
    EXPECT_FALSE(device.Gone());
}

TEST_F(SerialDeviceTest, BytesWaitingAndPurge) {
    ASSERT_TRUE(pty.Send("12345"));
    // Waits for all five bytes to arrive, for at most 100 rounds. A zero-length read takes nothing
    // from the queue, so the count can still grow to 5.
    for (int i = 0; i < 100 && device.BytesWaiting() < 5; ++i) {
        char none;
        device.Read(&none, 0, 10);
    }
    EXPECT_EQ(device.BytesWaiting(), 5);
    EXPECT_TRUE(device.Purge());
    EXPECT_EQ(device.BytesWaiting(), 0);
    char buffer[8];
    EXPECT_EQ(device.Read(buffer, sizeof buffer, 20), 0);
}

TEST_F(SerialDeviceTest, PurgeInputDropsWhatCameInButNotWhatWasJustSent) {
    ASSERT_TRUE(pty.Send("stale"));
    for (int i = 0; i < 100 && device.BytesWaiting() < 5; ++i) {
        char none;
        device.Read(&none, 0, 10);
    }
    ASSERT_EQ(device.BytesWaiting(), 5);
    // Written before the purge, so that a purge reaching the output as well would show up as
    // missing bytes in the Receive below.
    ASSERT_EQ(device.Write("*IDN?\r\n", 7), 7);  // not yet taken by the far side
    EXPECT_TRUE(device.PurgeInput());
    EXPECT_EQ(device.BytesWaiting(), 0);
    EXPECT_EQ(pty.Receive(200), "*IDN?\r\n");
}

TEST_F(SerialDeviceTest, WriteReachesTheFarEnd) {
    EXPECT_EQ(device.Write("?\r\n", 3), 3);
    EXPECT_EQ(pty.Receive(200), "?\r\n");
}

TEST_F(SerialDeviceTest, PeerHangingUpMidReadEndsTheReadWithAnError) {
    // Hangs up 100 ms from now, when the read should already be waiting, with most of its 10 s
    // still to go.
    std::thread peer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pty.HangUp();
    });
    char buffer[8];
    auto start = std::chrono::steady_clock::now();
    long got = device.Read(buffer, sizeof buffer, 10000);
    long elapsed = ElapsedMs(start);
    // The elapsed time was taken before this join, so it covers the read alone. The join itself
    // has to come before the thread object is destroyed, because destroying a joinable std::thread
    // terminates the program.
    peer.join();
    EXPECT_EQ(got, -1);
    EXPECT_LT(elapsed, 5000) << "the read waited for its time-out instead";
    EXPECT_TRUE(device.Gone());
    EXPECT_EQ(device.LastError().fault, SerialFault::Gone);
}

// Here -1 keeps a lost device apart from a quiet one, for which Read and BytesWaiting return 0.
// The state lasts: repeating the read doesn't clear it.
TEST_F(SerialDeviceTest, AfterAHangUpEveryOperationReportsTheDeviceGone) {
    pty.HangUp();
    char buffer[8];
    for (int i = 0; i < 3; ++i) {  // never an endless stream of empty reads
        EXPECT_EQ(device.Read(buffer, sizeof buffer, 1000), -1);
    }
    EXPECT_EQ(device.BytesWaiting(), -1);
    EXPECT_EQ(device.Write("x", 1, 1000), -1);
    EXPECT_TRUE(device.Gone());
    EXPECT_EQ(device.LastError().fault, SerialFault::Gone);
}

TEST_F(SerialDeviceTest, WriteWithATimeOutStopsShortWhenNobodyReads) {
    std::vector<char> data(1 << 20, 'U');  // far more than a pseudo-terminal buffers
    auto start = std::chrono::steady_clock::now();
    // Started before the write, so it runs out no later than the write's own 100 ms would. If it
    // hasn't expired when Write returns, the write gave up early.
    const platform::Deadline writesDeadline(std::chrono::milliseconds(100));
    long put = device.Write(data.data(), data.size(), 100);
    EXPECT_LT(ElapsedMs(start), 5000);
    EXPECT_TRUE(writesDeadline.Expired()) << "the write gave up before its time";
    // Running out of time is not an error: the result is the number of bytes accepted, from 0 up
    // to one less than the 1048576 offered, and the device stays usable.
    EXPECT_GE(put, 0);
    EXPECT_LT(put, static_cast<long>(data.size()));
    EXPECT_FALSE(device.Gone());
}

namespace {

// Changed inside a signal handler while the test reads it, hence atomic.
std::atomic<int> g_alarms{0};

// Interrupts whatever the thread is waiting in, every 2 ms, for about 3 s in all.
void OnAlarm(int) {
    // The cap lets even a read that starts its time-out over at each signal come to an end: 1500
    // alarms 2 ms apart last 3 s, and such a read would return about 100 ms later. That is well
    // past the test's 1500 ms limit, so it fails instead of hanging.
    if (++g_alarms >= 1500) {
        itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
    }
}

}  // namespace

TEST_F(SerialDeviceTest, SignalsDuringAReadDoNotStretchItsTimeOut) {
    struct sigaction action {};
    action.sa_handler = OnAlarm;  // no SA_RESTART: every signal interrupts the wait
    struct sigaction saved {};
    ASSERT_EQ(sigaction(SIGALRM, &action, &saved), 0);
    g_alarms = 0;
    // The first pair is the repeat interval and the second the delay to the first alarm, each as
    // seconds and microseconds: 2000 microseconds is 2 ms. A 100 ms read should thus meet about 50
    // alarms, far more than the 5 the test must exceed.
    itimerval every2ms{{0, 2000}, {0, 2000}};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every2ms, nullptr), 0);

    char buffer[8];
    auto start = std::chrono::steady_clock::now();
    const platform::Deadline readsDeadline(std::chrono::milliseconds(100));
    long got = device.Read(buffer, sizeof buffer, 100);
    long elapsed = ElapsedMs(start);
    // Taken right after the read, before the cleanup below can use up time and hide a wait that
    // ended too soon.
    const bool endedEarly = !readsDeadline.Expired();
    int alarms = g_alarms;

    // The timer has to stop before the old handler returns: the default action of SIGALRM ends the
    // process, so a late alarm could kill the test run.
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &saved, nullptr);
    EXPECT_EQ(got, 0);
    EXPECT_GT(alarms, 5) << "the read was not interrupted, so this proves nothing";
    EXPECT_LT(elapsed, 1500) << "each interruption started the time-out over";
    EXPECT_FALSE(endedEarly) << "an interruption near the end cut the wait short";
}

TEST_F(SerialDeviceTest, ConfigureSetsRawEightNoneOneAtTheRequestedRate) {
    // The settings belong to the terminal, so a second descriptor sees them.
    int watcher = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(watcher, 0);
    struct Case {
        int baud;
        speed_t code;
    };
    for (const Case& c :
         {Case{9600, B9600}, Case{38400, B38400}, Case{115200, B115200}, Case{230400, B230400}}) {
        ASSERT_TRUE(device.Configure(c.baud)) << c.baud;
        termios tio{};
        ASSERT_EQ(tcgetattr(watcher, &tio), 0);
        EXPECT_EQ(cfgetispeed(&tio), c.code) << c.baud;
        EXPECT_EQ(cfgetospeed(&tio), c.code) << c.baud;
        EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
        // With these flags off, input bytes are plain data: 0x11 and 0x13 don't act as flow
        // control, 0x0D isn't turned into 0x0A, and 0xFF keeps its top bit.
        EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP), 0u);
        EXPECT_EQ(tio.c_oflag & OPOST, 0u);
        // Without ICANON a read needn't wait for a line end, and without ISIG a 0x03 byte arrives
        // as data instead of raising a signal.
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    }
    close(watcher);
}

TEST_F(SerialDeviceTest, BytesPassUnchangedInBothDirections) {
    std::string all;
    for (int c = 0; c < 256; ++c) {
        all += static_cast<char>(c);
    }
    ASSERT_EQ(device.Write(all.data(), all.size()), static_cast<long>(all.size()));
    EXPECT_EQ(pty.Receive(200), all);
    ASSERT_TRUE(pty.Send(all));
    std::string got;
    char buffer[64];
    // The 256 bytes need at least four reads through the 64-byte buffer, and may come in smaller
    // pieces. A read of 0 just uses up a round; the limit of 100 rounds ends the loop if bytes are
    // lost.
    for (int i = 0; i < 100 && got.size() < all.size(); ++i) {
        long n = device.Read(buffer, sizeof buffer, 100);
        ASSERT_GE(n, 0);
        got.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(got, all);
}

TEST_F(SerialDeviceTest, ModemLinesOnAPseudoTerminalDoNoHarm) {
    // A pseudo-terminal has no real modem lines, yet the setters must report success and leave the
    // port able to write.
    EXPECT_TRUE(device.SetDtr(true));
    EXPECT_TRUE(device.SetRts(false));
    EXPECT_TRUE(device.SetDtr(false));
    EXPECT_TRUE(device.SetRts(true));
    EXPECT_EQ(device.Write("x", 1), 1);
    EXPECT_EQ(pty.Receive(200), "x");
}

// A pseudo-terminal has no driver settings: asking for low latency is turned down
// without failing the port, and the close still says that it gave back what it asked.
TEST(SerialDevice, LowLatencyOnAPseudoTerminalIsNotOfferedAndDoesNoHarm) {
    PtyPair pty;
    ASSERT_TRUE(pty.IsValid());
    // Declared outside the inner scope, so it is still capturing when the device's destructor
    // closes the port. The last two entries expected below come from that close.
    testsupport::SerialTraceCapture trace;
    {
        SerialDevice device;
        ASSERT_TRUE(device.Open(pty.SlavePath()));
        ASSERT_TRUE(device.Configure(38400));
        EXPECT_FALSE(device.SetLowLatency(true));
        // A refusal by the driver is not recorded as an error: the last error stays at its default
        // value, unlike on a closed device, where the same call sets one.
        EXPECT_EQ(device.LastError(), platform::SerialError{});
        EXPECT_FALSE(device.Gone());
        EXPECT_EQ(device.Write("x", 1), 1);
        EXPECT_EQ(pty.Receive(200), "x");
    }
    EXPECT_EQ(trace.Of(pty.SlavePath()),
              (std::vector<std::string>{"open", "configure 38400", "low-latency not offered",
                                        "low-latency restore not offered", "close"}));
}

TEST(SerialDevice, LowLatencyOnAClosedDeviceFails) {
    SerialDevice device;
    EXPECT_FALSE(device.SetLowLatency(true));
    EXPECT_EQ(device.LastError().code, std::errc::bad_file_descriptor);
}

// The refusal applies within one process too, since both devices live in this test.
TEST_F(SerialDeviceTest, SecondOpenerIsRefusedUntilTheFirstCloses) {
    SerialDevice second;
    EXPECT_FALSE(second.Open(pty.SlavePath()));
    EXPECT_EQ(second.LastError().fault, SerialFault::Held);
    device.Close();
    EXPECT_TRUE(second.Open(pty.SlavePath()));
}

namespace {

// The two differ in who enforces them. A flock is advisory: open still succeeds, and only a
// program that asks for the lock notices. TIOCEXCL makes the kernel itself refuse later opens with
// EBUSY, except for privileged callers.
enum class Hold { kFlock, kExclusiveMode };

// Another process that opens the port and holds it, by flock or by the kernel's
// exclusive mode, until released.
class HoldingProcess {
public:
    // Two pipes keep the processes in step. The child reports one byte on the first once it has
    // tried to take the port, and the constructor waits for it, so Holding is settled on return.
    // The child then blocks on the second until Release. If a pipe or the fork fails, m_pid stays
    // without a child, Holding is false and Release does nothing.
    HoldingProcess(const std::string& path, Hold how) {
        int ready[2];
        if (pipe(ready) != 0 || pipe(m_release) != 0) {
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            close(ready[0]);
            // The child has to drop its own copy of the write end. While any copy is open, its
            // read on this pipe can't see the end of file, and the parent's close would not wake
            // it.
            close(m_release[1]);
            int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            bool held = fd >= 0 && (how == Hold::kFlock ? flock(fd, LOCK_EX | LOCK_NB) == 0
                                                        : ioctl(fd, TIOCEXCL) == 0);
            char report = held ? 'y' : 'n';
            (void)!write(ready[1], &report, 1);
            char none;
            (void)!read(m_release[0], &none, 1);  // returns when the parent closes its end
            if (how == Hold::kExclusiveMode) {
                // A serial port loses the mark with its last close; a pseudo-terminal
                // keeps it while the master is open, so the holder clears it itself.
                ioctl(fd, TIOCNXCL);
            }
            // Skips the destructors and exit handlers that the child inherited from the test
            // program.
            _exit(0);
        }
        // With the parent's copy closed, a child that dies before reporting makes the read below
        // return 0, which counts as not holding, rather than block forever.
        close(ready[1]);
        close(m_release[0]);
        char report = 'n';
        m_holding = m_pid > 0 && read(ready[0], &report, 1) == 1 && report == 'y';
        close(ready[0]);
    }
    ~HoldingProcess() { Release(); }
    bool Holding() const { return m_holding; }
    // Closing the write end wakes the child, and waiting for its exit means that its descriptor is
    // closed, and the hold gone, before this returns. Setting m_pid to -1 makes a second call
    // harmless, such as the destructor's after an explicit release.
    void Release() {
        if (m_pid > 0) {
            close(m_release[1]);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
    int m_release[2] = {-1, -1};
    bool m_holding = false;
};

}  // namespace

TEST(SerialDevice, PortHeldByAnotherProcessDoesNotOpenUntilReleased) {
    for (Hold how : {Hold::kFlock, Hold::kExclusiveMode}) {
        SCOPED_TRACE(how == Hold::kFlock ? "flock" : "TIOCEXCL");
        PtyPair pty;
        HoldingProcess holder(pty.SlavePath(), how);
        ASSERT_TRUE(holder.Holding());
        SerialDevice device;
        EXPECT_FALSE(device.Open(pty.SlavePath()));
        EXPECT_EQ(device.LastError().fault, SerialFault::Held);
        // Both kinds of hold must give the same fault and code, so callers needn't know which one
        // the other program used.
        EXPECT_EQ(device.LastError().code, std::errc::device_or_resource_busy);
        EXPECT_FALSE(device.IsOpen());
        holder.Release();
        EXPECT_TRUE(device.Open(pty.SlavePath()));
    }
}

TEST(SerialDevice, PortOfAProcessKilledWhileHoldingItOpensAgain) {
    PtyPair pty;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SerialDevice held;
        char report = held.Open(pty.SlavePath()) ? 'y' : 'n';
        (void)!write(ready[1], &report, 1);
        pause();  // until killed: no destructor, no Close
        _exit(0);
    }
    close(ready[1]);
    char report = 'n';
    // Blocks until the child has tried to open the port, so the open below can't run ahead of it.
    ASSERT_EQ(read(ready[0], &report, 1), 1);
    close(ready[0]);
    ASSERT_EQ(report, 'y');
    SerialDevice device;
    EXPECT_FALSE(device.Open(pty.SlavePath()));
    kill(child, SIGKILL);
    // The kill only sends the signal. The kernel closes the child's descriptors as the process
    // ends, so the port is sure to be free only once the child has been waited for.
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    EXPECT_TRUE(device.Open(pty.SlavePath())) << device.LastError().code.message();
}

TEST(SerialDevice, OperationsOnAClosedDeviceFailWithoutHarm) {
    SerialDevice device;
    char buffer[4];
    EXPECT_EQ(device.Read(buffer, sizeof buffer, 10), -1);
    EXPECT_EQ(device.Write("x", 1), -1);
    EXPECT_EQ(device.BytesWaiting(), -1);
    EXPECT_FALSE(device.Purge());
    EXPECT_FALSE(device.Configure(9600));
    EXPECT_FALSE(device.SetDtr(true));
    EXPECT_EQ(device.LastError().fault, SerialFault::Other);
    EXPECT_EQ(device.LastError().code, std::errc::bad_file_descriptor);
    // Gone means that an open port went away. A device that was never opened reports a bad
    // descriptor instead, sorted as Other.
    EXPECT_FALSE(device.Gone());
}

// Each way a port fails to open, met on a real device: sorted by what a user can do
// about it, with the system's own code beside it.
TEST(SerialDevice, AFailedOpenIsSortedWithTheSystemsCode) {
    PtyPair heldPty;
    SerialDevice holder;  // another open, with the project's lock
    ASSERT_TRUE(holder.Open(heldPty.SlavePath()));
    PtyPair lockedPty;  // root's, and for root alone
    ASSERT_EQ(chmod(lockedPty.SlavePath().c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::string path;
        SerialFault fault;
        std::errc code;
        bool asAnotherUser;
    };
    const Case cases[] = {
        {"held", heldPty.SlavePath(), SerialFault::Held, std::errc::device_or_resource_busy, false},
        {"denied", lockedPty.SlavePath(), SerialFault::Denied, std::errc::permission_denied, true},
        {"gone", "/dev/does-not-exist-zanfer", SerialFault::Gone,
         std::errc::no_such_file_or_directory, false},
        {"other", testing::TempDir(), SerialFault::Other, std::errc::is_a_directory, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.asAnotherUser && geteuid() != 0) {
            continue;  // only root can be someone else for a while; root opens anything
        }
        // Lives for one round only, so the cases after the denied one run without the other
        // identity.
        std::optional<testsupport::OtherUser> nobody;
        if (c.asAnotherUser) {
            nobody.emplace();
            ASSERT_TRUE(nobody->Active());
        }
        SerialDevice device;
        EXPECT_FALSE(device.Open(c.path));
        EXPECT_FALSE(device.IsOpen());
        EXPECT_FALSE(device.Gone()) << "nothing was open to go away";
        EXPECT_EQ(device.LastError().fault, c.fault) << SerialFaultName(device.LastError().fault);
        EXPECT_EQ(device.LastError().code, c.code) << device.LastError().code.message();
        // Comparing a code with std::errc goes by equivalence, which a code from another category
        // can also satisfy. The category is therefore checked by address.
        EXPECT_EQ(&device.LastError().code.category(), &platform::SystemCategory());
    }
}

TEST(SerialDevice, NonStandardBaudRateIsRefused) {
    PtyPair pty;
    SerialDevice device;
    ASSERT_TRUE(device.Open(pty.SlavePath()));
    EXPECT_FALSE(device.Configure(12345));
    EXPECT_EQ(device.LastError().fault, SerialFault::Other);
    EXPECT_EQ(device.LastError().code, std::errc::invalid_argument);
    // A refused rate leaves the port open, and a standard one can still be set afterwards.
    EXPECT_TRUE(device.Configure(9600));
}

// A device that turns out not to be an instrument's (a terminal, a modem) is left with
// the settings it had: line discipline, echo, rate and all.
TEST(SerialDevice, CloseRestoresTheSettingsFoundAtOpen) {
    PtyPair pty;
    ASSERT_TRUE(pty.IsValid());
    // Stays open past the device's Close, so the settings left behind can be read from the same
    // terminal.
    int watcher = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(watcher, 0);
    termios before{};
    ASSERT_EQ(tcgetattr(watcher, &before), 0);
    before.c_lflag |= ICANON | ECHO | ISIG;
    before.c_iflag |= ICRNL;
    before.c_oflag |= OPOST | ONLCR;
    cfsetispeed(&before, B9600);
    cfsetospeed(&before, B9600);
    ASSERT_EQ(tcsetattr(watcher, TCSANOW, &before), 0);
    // Read back because tcsetattr reports success even if only some of the changes were made. The
    // comparison at the end needs what the terminal really holds.
    ASSERT_EQ(tcgetattr(watcher, &before), 0);

    SerialDevice device;
    ASSERT_TRUE(device.Open(pty.SlavePath()));
    ASSERT_TRUE(device.Configure(38400));
    termios during{};
    ASSERT_EQ(tcgetattr(watcher, &during), 0);
    // Shows that Configure did change the settings; otherwise the comparison after Close would
    // pass with nothing restored.
    EXPECT_EQ(during.c_lflag & ICANON, 0u) << "configured raw while open";
    ASSERT_EQ(device.Write("?", 1), 1);
    device.Close();

    termios after{};
    ASSERT_EQ(tcgetattr(watcher, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B9600));
    close(watcher);
}

// The port is non-canonical with VMIN and VTIME 0: a read that finds nothing returns 0
// at once, so only poll's events (or an error on the read) tell a hang-up.
TEST(SerialReadVerdict, WhatAReadReturnsAgainstWhatTheDeviceConcludes) {
    struct Case {
        const char* what;
        short revents;
        long got;
        int error;
        SerialReadVerdict verdict;
    };
    // Bytes in hand win over a hang-up: POLLIN with POLLHUP and 3 bytes is Data, and the same
    // events with 0 bytes are HungUp. With POLLIN alone, a result of 0 or EAGAIN means only that
    // there is nothing yet, while other errors are Failed.
    const Case cases[] = {
        {"data", POLLIN, 5, 0, SerialReadVerdict::Data},
        {"the last data before a hang-up", POLLIN | POLLHUP, 3, 0, SerialReadVerdict::Data},
        {"0 after POLLIN: another reader took the bytes", POLLIN, 0, 0,
         SerialReadVerdict::NothingYet},
        {"EAGAIN after POLLIN", POLLIN, -1, EAGAIN, SerialReadVerdict::NothingYet},
        {"0 with POLLHUP", POLLIN | POLLHUP, 0, 0, SerialReadVerdict::HungUp},
        {"POLLHUP alone", POLLHUP, 0, 0, SerialReadVerdict::HungUp},
        {"an I/O error with POLLHUP", POLLHUP, -1, EIO, SerialReadVerdict::HungUp},
        {"POLLERR", POLLERR, -1, EIO, SerialReadVerdict::HungUp},
        {"POLLNVAL", POLLNVAL, -1, EBADF, SerialReadVerdict::HungUp},
        {"an I/O error on the read", POLLIN, -1, EIO, SerialReadVerdict::Failed},
        {"another error on the read", POLLIN, -1, EINVAL, SerialReadVerdict::Failed},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::JudgeSerialRead(c.revents, c.got, c.error), c.verdict) << c.what;
    }
    // How the device sorts a failed read: an I/O error means the port went away; another
    // error leaves it usable.
    EXPECT_EQ(SerialDevice::SortError(std::error_code(EIO, std::generic_category()), false),
              SerialFault::Gone);
    EXPECT_EQ(SerialDevice::SortError(std::error_code(EINVAL, std::generic_category()), false),
              SerialFault::Other);
}

// Another program reads the port without a lock (a terminal, a modem manager): it takes
// some of the bytes between the device's poll and its read. The device goes on, and Close
// puts the settings found at Open back.
TEST(SerialDevice, AReaderRacingForTheBytesWithoutALockIsNoHangUp) {
    PtyPair pty;
    ASSERT_TRUE(pty.IsValid());
    // Non-blocking, so that when the device wins the byte between this reader's poll and its read,
    // the read fails at once. A blocking one could wait on and hold up the join.
    int racer = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(racer, 0);
    termios before{};
    ASSERT_EQ(tcgetattr(racer, &before), 0);
    before.c_lflag |= ICANON | ECHO;
    ASSERT_EQ(tcsetattr(racer, TCSANOW, &before), 0);
    ASSERT_EQ(tcgetattr(racer, &before), 0);

    SerialDevice device;
    ASSERT_TRUE(device.Open(pty.SlavePath()));
    // Raw mode applies to the shared terminal, so the racer can also read a single byte without
    // waiting for a line end.
    ASSERT_TRUE(device.Configure(38400));
    std::atomic<bool> stop{false};
    std::atomic<long> racerBytes{0};
    std::thread reader([&] {
        char byte;
        while (!stop) {
            // The 20 ms limit brings the thread back to check the stop flag even when no data
            // comes.
            pollfd pfd{racer, POLLIN, 0};
            if (poll(&pfd, 1, 20) > 0 && read(racer, &byte, 1) == 1) {
                ++racerBytes;
            }
        }
    });
    long deviceBytes = 0;
    bool failed = false;
    // At least 200 rounds, and on until the other reader has taken a byte at least once:
    // on a loaded machine it may lose the first hundreds of races.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int i = 0; !failed && (i < 200 || (racerBytes.load() == 0 &&
                                            std::chrono::steady_clock::now() < giveUp));
         ++i) {
        ASSERT_TRUE(pty.Send("x"));
        char buffer[8];
        long got = device.Read(buffer, sizeof buffer, 20);
        // A result of 0 means the byte went to the other reader or didn't come in time, which is
        // fine here. Only a negative result ends the loop as a failure.
        failed = got < 0;
        deviceBytes += got > 0 ? got : 0;
    }
    stop = true;
    reader.join();
    EXPECT_FALSE(failed) << device.LastError().code.message();
    EXPECT_FALSE(device.Gone());
    EXPECT_GT(racerBytes.load(), 0) << "the other reader never raced";
    EXPECT_EQ(device.Write("?", 1), 1) << "the device stays usable";
    device.Close();

    termios after{};
    // The racer's descriptor is still open after the device's Close, so it sees the settings that
    // Close left.
    ASSERT_EQ(tcgetattr(racer, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag) << "the settings were not put back";
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    close(racer);
}
