#include <windows.h>

#include <cctype>
#include <chrono>
#include <limits>

#include "platform/PortCatalog.h"
#include "platform/SerialDevice.h"
#include "platform/SystemError.h"
#include "platform/WideText_win32.h"

namespace platform {
namespace {

// "COM5" names only COM1..COM9 in CreateFile; the device namespace names them all.
std::string DeviceName(const std::string& path) {
    if (path.rfind("\\\\.\\", 0) == 0 || path.find('\\') != std::string::npos) {
        return path;
    }
    return "\\\\.\\" + path;
}

// The longest time-out asked of the driver at once; a longer wait is asked again.
constexpr std::chrono::milliseconds kLongestCommTimeout{std::numeric_limits<int>::max()};

// A read returns at once with what is buffered, else with the first byte that comes,
// else after readMs: MAXDWORD for the interval and the multiplier with a constant
// between 1 and MAXDWORD-1 asks for exactly that. With 0 it returns at once.
// A write waits at most writeMs in all, or without limit when that is negative.
COMMTIMEOUTS TimeoutsFor(int readMs, int writeMs) {
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    if (readMs > 0) {
        timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
        timeouts.ReadTotalTimeoutConstant = static_cast<DWORD>(readMs);
    }
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant =
        writeMs < 0 ? 0 : static_cast<DWORD>(writeMs > 0 ? writeMs : 1);
    return timeouts;
}

bool ApplyTimeouts(HANDLE handle, int readMs, int writeMs) {
    COMMTIMEOUTS timeouts = TimeoutsFor(readMs, writeMs);
    return SetCommTimeouts(handle, &timeouts) != 0;
}

// A port without modem lines (a pseudo-terminal behind Wine, some virtual ports)
// refuses the request as unsupported or invalid; asking there does no harm.
bool IsNoModemLinesError(DWORD error) {
    return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ||
           error == ERROR_INVALID_PARAMETER;
}

// A COM port's driver admits one handle at a time. Wine, whose ports are Unix devices,
// admits any number, and takes no byte range locks on them either. A named object per
// port, held while the port is open, keeps this project's programs apart there; on
// Windows the driver has refused a second handle before it is reached.
std::string ClaimName(const std::string& path) {
    std::string name = "Local\\ZanferUpdate.Port.";
    for (char c : PortBaseName(path)) {
        name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return name;
}

// The claim, or nullptr when the system gives no named object (nothing to go by then;
// the driver's own check stands). False when another open of the port holds it.
bool Claim(const std::string& path, HANDLE& claim) {
    claim = CreateMutexW(nullptr, FALSE, Widen(ClaimName(path)).c_str());
    if (claim != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(claim);
        claim = nullptr;
        return false;
    }
    return true;
}

// What a port had when it was opened, put back when it is closed: the program that
// uses it next (a terminal, another tool) finds it as it left it.
struct PortSettings {
    DCB dcb;
    COMMTIMEOUTS timeouts;
};

bool ReadSettings(HANDLE handle, PortSettings& settings) {
    settings = PortSettings{};
    settings.dcb.DCBlength = sizeof settings.dcb;
    return GetCommState(handle, &settings.dcb) && GetCommTimeouts(handle, &settings.timeouts);
}

void PutSettingsBack(HANDLE handle, const PortSettings& settings) {
    DCB dcb = settings.dcb;
    COMMTIMEOUTS timeouts = settings.timeouts;
    SetCommState(handle, &dcb);
    SetCommTimeouts(handle, &timeouts);
}

}  // namespace

// The port's handle, this program's claim on it, and its settings as found at open.
struct SerialPortState {
    HANDLE handle = INVALID_HANDLE_VALUE;
    HANDLE claim = nullptr;
    bool settingsRead = false;
    PortSettings settings{};
};

void SerialPortStateDeleter::operator()(SerialPortState* state) const {
    delete state;
}

// Every user may open a COM port, so a refused open is another program's hold
// (CreateFile says ERROR_ACCESS_DENIED, or a sharing violation); on a handle that was
// open, "access denied" is what an unplugged USB adapter leaves behind.
SerialFault SerialDevice::AccessDeniedFault(bool opening) {
    return opening ? SerialFault::Held : SerialFault::Gone;
}

bool SerialDevice::IsUnpluggedError(const std::error_code& code) {
    switch (static_cast<DWORD>(code.value())) {
        case ERROR_BAD_COMMAND:
        case ERROR_DEVICE_REMOVED:
        case ERROR_OPERATION_ABORTED:
        case ERROR_GEN_FAILURE:
            return true;
        default:
            return false;
    }
}

std::error_code SerialDevice::NotOpenError() {
    return SystemError(ERROR_INVALID_HANDLE);
}

void SerialDevice::PutBack(const SerialPortState& port) {
    if (port.settingsRead) {
        PutSettingsBack(port.handle, port.settings);
    }
}

// A COM port opens for one handle at a time: another program's open fails with
// ERROR_ACCESS_DENIED (or a sharing violation), and so does a second one of ours.
bool SerialDevice::OpenPort(const std::string& path) {
    HANDLE handle = CreateFileW(Widen(DeviceName(path)).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return Fail(LastSystemError(), true);
    }
    PortSettings found{};
    bool settingsRead = ReadSettings(handle, found);
    if (!ApplyTimeouts(handle, 0, -1)) {
        std::error_code error = LastSystemError();
        CloseHandle(handle);
        return Fail(error, true);
    }
    HANDLE claim = nullptr;
    if (!Claim(path, claim)) {
        CloseHandle(handle);
        return Fail(SystemError(ERROR_SHARING_VIOLATION), true);
    }
    m_port.reset(new SerialPortState{handle, claim, settingsRead, found});
    return true;
}

bool SerialDevice::ApplyLineSettings(int baud) {
    if (baud <= 0) {
        return Fail(SystemError(ERROR_INVALID_PARAMETER));
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(m_port->handle, &dcb)) {
        return Fail(LastSystemError());
    }
    dcb.BaudRate = static_cast<DWORD>(baud);
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    // The lines stay where SetDtr and SetRts put them; only handshaking is turned off.
    if (dcb.fDtrControl == DTR_CONTROL_HANDSHAKE) {
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
    }
    if (dcb.fRtsControl == RTS_CONTROL_HANDSHAKE || dcb.fRtsControl == RTS_CONTROL_TOGGLE) {
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
    }
    bool taken = SetCommState(m_port->handle, &dcb) != 0;
    std::error_code error = taken ? std::error_code() : LastSystemError();
    Trace(SerialTraceEntry::What::Configure, baud, taken);
    return taken || Fail(error);
}

void SerialDevice::ClosePort() {
    if (!m_gone) {
        PutBack(*m_port);
    }
    if (m_port->claim != nullptr) {
        CloseHandle(m_port->claim);
    }
    CloseHandle(m_port->handle);
}

// Windows drivers keep their latency setting in the device's registry key (the FTDI
// driver's "LatencyTimer"), which only an administrator may change: a program cannot ask
// for it per session, so the request is recorded and reported as not offered.
bool SerialDevice::AskLowLatency(bool on) {
    Trace(SerialTraceEntry::What::LowLatency, on ? 1 : 0, false);
    return false;
}

bool SerialDevice::ChangeModemLine(ModemLine line, bool on, std::error_code& error) {
    DWORD request = line == ModemLine::Dtr ? (on ? SETDTR : CLRDTR) : (on ? SETRTS : CLRRTS);
    if (EscapeCommFunction(m_port->handle, request)) {
        return true;
    }
    DWORD code = GetLastError();
    error = IsNoModemLinesError(code) ? std::error_code() : SystemError(static_cast<int>(code));
    return false;
}

std::error_code SerialDevice::Flush(bool output) {
    DWORD what = PURGE_RXABORT | PURGE_RXCLEAR;
    if (output) {
        what |= PURGE_TXABORT | PURGE_TXCLEAR;
    }
    return PurgeComm(m_port->handle, what) ? std::error_code() : LastSystemError();
}

int SerialDevice::CountWaiting() {
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(m_port->handle, &errors, &status)) {
        Fail(LastSystemError());
        return -1;
    }
    return static_cast<int>(status.cbInQue);
}

// A read of the first byte returns when it has come or after its time-out, which the
// driver counts in whole milliseconds: the time left, rounded up. One that comes back
// empty before the deadline (the system's timer ticks coarser than that) waits again for
// what is left.
long SerialDevice::ReadOpen(void* buffer, std::size_t size, const Deadline& until) {
    // The first byte is waited for on its own: a read of one byte is over the moment it
    // has come, whatever the driver makes of the time-outs (Wine's serial layer waits out
    // the whole time-out of a larger read that finds too few bytes). What else is
    // buffered by then follows at once.
    HANDLE handle = m_port->handle;
    DWORD got = 0;
    do {
        if (!ApplyTimeouts(handle, until.RemainingMs(kLongestCommTimeout), -1) ||
            !ReadFile(handle, buffer, 1, &got, nullptr)) {
            Fail(LastSystemError());
            return -1;
        }
    } while (got == 0 && !until.Expired());
    if (got == 0 || size == 1) {
        return static_cast<long>(got);
    }
    DWORD more = 0;
    DWORD wanted = size - 1 > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size - 1);
    if (!ApplyTimeouts(handle, 0, -1) ||
        !ReadFile(handle, static_cast<unsigned char*>(buffer) + 1, wanted, &more, nullptr)) {
        // The byte already read is handed on; the failure shows at the next call.
        Fail(LastSystemError());
        return static_cast<long>(got);
    }
    return static_cast<long>(got + more);
}

// One WriteFile per attempt, each bounded by the time left; a write that moves nothing
// before its time-out ends the call with the count so far. Once the deadline has come,
// a write that has moved nothing yet still gets one attempt of the shortest time-out.
long SerialDevice::WriteOpen(const void* data, std::size_t size, const Deadline& until) {
    HANDLE handle = m_port->handle;
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    while (done < size) {
        if (until.Expired() && done > 0) {
            break;
        }
        const int left = until.IsNever() ? -1 : until.RemainingMs(kLongestCommTimeout);
        std::size_t chunk = size - done;
        DWORD put = 0;
        if (!ApplyTimeouts(handle, 0, left) ||
            !WriteFile(handle, bytes + done,
                       chunk > MAXDWORD ? MAXDWORD : static_cast<DWORD>(chunk), &put, nullptr)) {
            Fail(LastSystemError());
            return -1;
        }
        if (put == 0) {
            break;
        }
        done += put;
    }
    return static_cast<long>(done);
}

// Windows has no request for it: the timer is a property of the adapter's driver.
LatencyTimerControl SystemLatencyTimerControl() {
    return LatencyTimerControl::DriverSettings;
}

}  // namespace platform
