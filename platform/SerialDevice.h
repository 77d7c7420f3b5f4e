#pragma once
// A serial port: POSIX termios, or a Windows COM port (a DCB and COMMTIMEOUTS): the one
// place where the updater touches a tty. Both the instrument link and the ISP line I/O
// stand on it. Error codes are the system's own: errno values, Windows error codes.

#include <cstddef>
#include <string>
#include <vector>

namespace platform {

class SerialDevice {
public:
    SerialDevice() = default;
    ~SerialDevice();
    SerialDevice(const SerialDevice&) = delete;
    SerialDevice& operator=(const SerialDevice&) = delete;

    // Opens the device for exclusive use (flock and TIOCEXCL): a port that another
    // process or another SerialDevice holds, by either means, does not open (EBUSY; on
    // Windows ERROR_ACCESS_DENIED or ERROR_SHARING_VIOLATION). The port is not configured
    // yet. On failure LastError() holds the system's error code.
    bool Open(const std::string& path);
    // 8 data bits, no parity, one stop bit, raw, no flow control, at any standard
    // baud rate. On failure LastError() holds the system's error code.
    bool Configure(int baud);
    // Asks the driver to hand received bytes on at once rather than batching them: the
    // common USB-serial bridges then run their latency timer at 1 ms instead of 16 ms.
    // The setting the port had is given back at Close. True when the driver took it; a
    // driver without the setting (a pseudo-terminal, a CDC-class device) is no failure
    // and leaves LastError() alone. Every request, and the giving back, goes to the
    // serial trace.
    bool SetLowLatency(bool on);
    // Gives back the setting that SetLowLatency changed, puts the terminal settings found
    // at Open back (on Windows the DCB and COMMTIMEOUTS; on POSIX once the output has
    // gone, or after a short wait for it), so that a
    // device that was not an instrument's after all is left as it was; then closes.
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    const std::string& Path() const { return m_path; }

    // Raise or lower a modem line. A pseudo-terminal has none; that is no failure. Every
    // request goes to the serial trace (SerialTrace.h) with whether the device took it.
    bool SetDtr(bool on);
    bool SetRts(bool on);

    // Received bytes waiting to be read; -1 when the device has gone.
    int BytesWaiting();
    // Discards everything pending in both directions.
    bool Purge();
    // Discards received input only. Output already written stays queued: on a
    // pseudo-terminal (and in a USB serial driver) a write has returned before the far
    // side has taken the bytes, and flushing output would drop a command just sent.
    bool PurgeInput();

    // Waits at most timeoutMs (0 or less: not at all) for data and returns as soon as any is
    // there: the count read, 0 when nothing came, -1 when the device has gone or
    // failed (LastError() tells which).
    long Read(void* buffer, std::size_t size, int timeoutMs);
    // Writes every byte, waiting without limit (timeoutMs < 0) or at most timeoutMs
    // in all. Returns the count written (short when the time ran out), -1 on error.
    long Write(const void* data, std::size_t size, int timeoutMs = -1);

    // True once a read, write or poll found the device gone (EIO, ENXIO, ENODEV, hang-up;
    // on Windows an unplugged adapter's errors, see IsDeviceGoneError).
    bool Gone() const { return m_gone; }
    int LastError() const { return m_lastError; }
    int Fd() const { return m_fd; }

private:
    bool Fail(int error);
    bool NoteGone(int error);
    bool FailOrGone(int error);
    bool SetModemLine(int line, bool on);
    void RestoreLowLatency();
    void RestoreSettings();

    int m_fd = -1;
    int m_lastError = 0;
    bool m_gone = false;
    std::string m_path;
    // The driver's serial flags before SetLowLatency changed them, to give back at Close.
    bool m_lowLatencyAsked = false;
    bool m_serialFlagsChanged = false;
    int m_savedSerialFlags = 0;
    std::vector<unsigned char> m_savedSettings;  // the settings at Open; empty: none read
};

// What a user can do about a USB-serial adapter that holds answers back (its latency
// timer), in words for this system; lowLatencyTaken: whether the driver took
// SetLowLatency for the port.
std::string LatencyTimerAdvice(bool lowLatencyTaken);

// Puts back, on every serial device open in this process, what Close would put back (the
// settings found at Open and the low-latency flag; on Windows the DCB and the time-outs),
// without closing it or waiting for its output. For a process about to end at once while
// other threads still hold ports; any thread may call it while they use them.
void RestoreOpenSerialDevices();

// True when an error code says that the device itself has disappeared: EIO, ENXIO or
// ENODEV; on Windows ERROR_ACCESS_DENIED, ERROR_BAD_COMMAND, ERROR_DEVICE_REMOVED or
// ERROR_OPERATION_ABORTED on a handle that was open (and their like).
bool IsDeviceGoneError(int error);

}  // namespace platform
