#pragma once
// A serial port: POSIX termios, or a Windows COM port (a DCB and COMMTIMEOUTS): the one
// place where the updater touches a tty. Both the instrument link and the ISP line I/O
// stand on it. A failure is sorted where the system reported it (SerialError.h): a port
// held by another program, one this user may not open, one that is not there or went
// away, or something else, each with the system's own code.
//
// SerialDevice.cpp holds what every system shares; SerialDevice_posix.cpp and
// SerialDevice_win32.cpp hold the calls to the system and the state they keep.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

#include "platform/Deadline.h"
#include "platform/SerialError.h"
#include "platform/SerialTrace.h"

namespace platform {

// The open device as the system knows it (a descriptor on POSIX, a HANDLE on Windows)
// and what Close puts back; each system defines its own.
struct SerialPortState;
struct SerialPortStateDeleter {
    void operator()(SerialPortState* state) const;
};
class NetworkSerialPort;
struct NetworkSerialPortDeleter {
    void operator()(NetworkSerialPort* port) const;
};

class SerialDevice {
public:
    SerialDevice() = default;
    ~SerialDevice();
    SerialDevice(const SerialDevice&) = delete;
    SerialDevice& operator=(const SerialDevice&) = delete;

    // Opens the device for exclusive use (flock and TIOCEXCL): a port that another
    // process or another SerialDevice holds, by either means, does not open (Held). The
    // port is not configured yet. On failure LastError() tells why.
    // A name rfc2217://HOST:PORT or socket://HOST:PORT opens a port that a network
    // serial server carries (NetworkSerialPort.h), within its connect time-out.
    bool Open(const std::string& path);
    // 8 data bits, no parity, one stop bit, raw, no flow control, at any standard
    // baud rate. On failure LastError() tells why.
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
    bool IsOpen() const { return m_port != nullptr || m_network != nullptr; }
    // The port is one a network serial server carries.
    bool IsNetworkPort() const { return m_network != nullptr; }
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

    // Waits until timeoutMs from the call (0 or less: only looks) for data and returns as
    // soon as any is there: the count read, 0 when nothing came (never before that time),
    // -1 when the device has gone or failed (LastError() tells which).
    long Read(void* buffer, std::size_t size, int timeoutMs);
    // Writes every byte, waiting without limit (timeoutMs < 0) or until timeoutMs from
    // the call. Returns the count written (short when the time ran out), -1 on error.
    long Write(const void* data, std::size_t size, int timeoutMs = -1);

    // True once a read, write or poll found the device gone (hung up, unplugged); a port
    // that was not there to open is a Gone fault but never makes this true.
    bool Gone() const { return m_gone; }
    // The last failure, sorted, with the system's code; None after a successful Open.
    const SerialError& LastError() const { return m_lastError; }

    // How the device sorts the system's code for a failed request; opening: the request
    // was the open itself.
    static SerialFault SortError(const std::error_code& code, bool opening);

private:
    enum class ModemLine { Dtr, Rts };

    // Records a failure as the system reported it; opening: at Open, where some codes
    // mean another program's hold rather than a device that went away.
    bool Fail(const std::error_code& code, bool opening = false);
    bool NoteGone(const std::error_code& code);
    void Trace(SerialTraceEntry::What what, int value, bool taken) const;
    bool SetModemLine(ModemLine line, bool on);
    // Purge (output too) or PurgeInput.
    bool Discard(bool output);

    // One definition per system: each assumes an open port where it uses one, and
    // reports a failure through Fail or NoteGone.
    static std::error_code NotOpenError();
    // What "access denied" means on this system, at open and later.
    static SerialFault AccessDeniedFault(bool opening);
    // The system's own codes, beyond the portable ones, for a device that went away.
    static bool IsUnpluggedError(const std::error_code& code);
    // Puts back what Close would, without closing; for RestoreOpenSerialDevices.
    static void PutBack(const SerialPortState& port);
    bool OpenPort(const std::string& path);
    void ClosePort();
    bool ApplyLineSettings(int baud);
    bool AskLowLatency(bool on);
    // Whether the device took the change; a failure that is no failure (no modem lines)
    // leaves error empty.
    bool ChangeModemLine(ModemLine line, bool on, std::error_code& error);
    std::error_code Flush(bool output);
    int CountWaiting();
    long ReadOpen(void* buffer, std::size_t size, const Deadline& until);
    long WriteOpen(const void* data, std::size_t size, const Deadline& until);

    // The network port's request failed: its error becomes the device's.
    bool NetworkFailed();
    bool OpenNetwork(const std::string& name);

    std::unique_ptr<SerialPortState, SerialPortStateDeleter> m_port;  // null while closed
    std::unique_ptr<NetworkSerialPort, NetworkSerialPortDeleter>
        m_network;  // in place of m_port for a network port
    SerialError m_lastError;
    bool m_gone = false;
    std::string m_path;

    friend void RestoreOpenSerialDevices();
};

// How this system lets a USB-serial adapter's latency timer be shortened: by the
// low-latency request that a program makes for its session (SetLowLatency), or only in
// the adapter driver's own settings, which the user changes.
enum class LatencyTimerControl : uint8_t { LowLatencyRequest, DriverSettings };
LatencyTimerControl SystemLatencyTimerControl();

// Puts back, on every serial device open in this process, what Close would put back (the
// settings found at Open and the low-latency flag; on Windows the DCB and the time-outs),
// without closing it or waiting for its output. For a process about to end at once while
// other threads still hold ports; any thread may call it while they use them.
void RestoreOpenSerialDevices();

}  // namespace platform
