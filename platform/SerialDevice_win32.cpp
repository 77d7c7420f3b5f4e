#include <windows.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/PortCatalog.h"
#include "platform/SerialDevice.h"
#include "platform/SerialTrace.h"

// The handle lives in the int that holds a descriptor on POSIX: Windows keeps handle
// values within 32 bits (HandleToLong/LongToHandle), and INVALID_HANDLE_VALUE is -1.

namespace platform {
namespace {

HANDLE HandleOf(int fd) {
    return LongToHandle(fd);
}

void Trace(const std::string& path, SerialTraceEntry::What what, int value, bool taken) {
    SerialTrace(SerialTraceEntry{path, what, value, taken});
}

// "COM5" names only COM1..COM9 in CreateFile; the device namespace names them all.
std::string DeviceName(const std::string& path) {
    if (path.rfind("\\\\.\\", 0) == 0 || path.find('\\') != std::string::npos) {
        return path;
    }
    return "\\\\.\\" + path;
}

// A read returns at once with what is buffered, else with the first byte that comes,
// else after timeoutMs: MAXDWORD for the interval and the multiplier with a constant
// between 1 and MAXDWORD-1 asks for exactly that. With 0 it returns at once.
// A write waits at most timeoutMs in all, or without limit when that is negative.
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
std::mutex g_claimsMutex;
std::map<int, HANDLE> g_claims;  // by the open port's handle

std::string ClaimName(const std::string& path) {
    std::string name = "Local\\ZanferUpdate.Port.";
    for (char c : PortBaseName(path)) {
        name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return name;
}

// False when another open of the port holds the claim.
bool Claim(const std::string& path, int fd) {
    HANDLE claim = CreateMutexA(nullptr, FALSE, ClaimName(path).c_str());
    if (claim == nullptr) {
        return true;  // nothing to go by; the driver's own check stands
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(claim);
        return false;
    }
    std::lock_guard<std::mutex> lock(g_claimsMutex);
    g_claims[fd] = claim;
    return true;
}

void ReleaseClaim(int fd) {
    std::lock_guard<std::mutex> lock(g_claimsMutex);
    auto found = g_claims.find(fd);
    if (found != g_claims.end()) {
        CloseHandle(found->second);
        g_claims.erase(found);
    }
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

void PutSettingsBack(HANDLE handle, const std::vector<unsigned char>& saved) {
    if (saved.size() != sizeof(PortSettings)) {
        return;
    }
    PortSettings settings{};
    std::memcpy(&settings, saved.data(), sizeof settings);
    SetCommState(handle, &settings.dcb);
    SetCommTimeouts(handle, &settings.timeouts);
}

// Every open port's settings as found, so that another thread can put them back while
// the owner goes on using the port; an entry goes before its handle is closed.
std::mutex g_openPortsMutex;
std::map<int, std::vector<unsigned char>> g_openPorts;  // by the open port's handle

}  // namespace

void RestoreOpenSerialDevices() {
    std::lock_guard<std::mutex> lock(g_openPortsMutex);
    for (const auto& [fd, saved] : g_openPorts) {
        PutSettingsBack(HandleOf(fd), saved);
    }
}

bool IsDeviceGoneError(int error) {
    switch (static_cast<DWORD>(error)) {
        case ERROR_ACCESS_DENIED:  // on an open handle: a USB adapter pulled out
        case ERROR_BAD_COMMAND:
        case ERROR_DEVICE_REMOVED:
        case ERROR_OPERATION_ABORTED:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_GEN_FAILURE:
            return true;
        default:
            return false;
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

// A COM port opens for one handle at a time: another program's open fails with
// ERROR_ACCESS_DENIED (or a sharing violation), and so does a second one of ours.
bool SerialDevice::Open(const std::string& path) {
    Close();
    HANDLE handle = CreateFileA(DeviceName(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return Fail(static_cast<int>(GetLastError()));
    }
    PortSettings found{};
    m_savedSettings.clear();
    if (ReadSettings(handle, found)) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(&found);
        m_savedSettings.assign(bytes, bytes + sizeof found);
    }
    if (!ApplyTimeouts(handle, 0, -1)) {
        DWORD error = GetLastError();
        CloseHandle(handle);
        return Fail(static_cast<int>(error));
    }
    if (!Claim(path, HandleToLong(handle))) {
        CloseHandle(handle);
        return Fail(ERROR_SHARING_VIOLATION);
    }
    m_fd = HandleToLong(handle);
    m_path = path;
    m_gone = false;
    m_lastError = 0;
    {
        std::lock_guard<std::mutex> lock(g_openPortsMutex);
        g_openPorts[m_fd] = m_savedSettings;
    }
    Trace(m_path, SerialTraceEntry::What::Open, 0, true);
    return true;
}

bool SerialDevice::Configure(int baud) {
    if (m_fd < 0) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (baud <= 0) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(HandleOf(m_fd), &dcb)) {
        return FailOrGone(static_cast<int>(GetLastError()));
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
    if (!SetCommState(HandleOf(m_fd), &dcb)) {
        Trace(m_path, SerialTraceEntry::What::Configure, baud, false);
        return FailOrGone(static_cast<int>(GetLastError()));
    }
    Trace(m_path, SerialTraceEntry::What::Configure, baud, true);
    return true;
}

void SerialDevice::Close() {
    if (m_fd >= 0) {
        {
            std::lock_guard<std::mutex> lock(g_openPortsMutex);
            g_openPorts.erase(m_fd);
        }
        if (!m_gone) {
            PutSettingsBack(HandleOf(m_fd), m_savedSettings);
        }
        m_savedSettings.clear();
        ReleaseClaim(m_fd);
        CloseHandle(HandleOf(m_fd));
        m_fd = -1;
        Trace(m_path, SerialTraceEntry::What::Close, 0, true);
    }
    m_path.clear();
}

bool SerialDevice::SetDtr(bool on) {
    return SetModemLine(on ? SETDTR : CLRDTR, on);
}

bool SerialDevice::SetRts(bool on) {
    return SetModemLine(on ? SETRTS : CLRRTS, on);
}

// Windows drivers keep their latency setting in the device's registry key (the FTDI
// driver's "LatencyTimer"), which only an administrator may change: a program cannot ask
// for it per session, so the request is recorded and reported as not offered.
bool SerialDevice::SetLowLatency(bool on) {
    if (m_fd < 0) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    Trace(m_path, SerialTraceEntry::What::LowLatency, on ? 1 : 0, false);
    return false;
}

bool SerialDevice::SetModemLine(int line, bool on) {
    if (m_fd < 0) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    bool taken = EscapeCommFunction(HandleOf(m_fd), static_cast<DWORD>(line)) != 0;
    DWORD error = taken ? 0 : GetLastError();
    bool dtr = line == SETDTR || line == CLRDTR;
    Trace(m_path, dtr ? SerialTraceEntry::What::Dtr : SerialTraceEntry::What::Rts, on ? 1 : 0,
          taken);
    if (taken || IsNoModemLinesError(error)) {
        return true;
    }
    return FailOrGone(static_cast<int>(error));
}

int SerialDevice::BytesWaiting() {
    if (m_fd < 0) {
        Fail(ERROR_INVALID_HANDLE);
        return -1;
    }
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(HandleOf(m_fd), &errors, &status)) {
        FailOrGone(static_cast<int>(GetLastError()));
        return -1;
    }
    return static_cast<int>(status.cbInQue);
}

bool SerialDevice::Purge() {
    if (m_fd < 0) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (!PurgeComm(HandleOf(m_fd), PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR)) {
        return FailOrGone(static_cast<int>(GetLastError()));
    }
    return true;
}

bool SerialDevice::PurgeInput() {
    if (m_fd < 0) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (!PurgeComm(HandleOf(m_fd), PURGE_RXABORT | PURGE_RXCLEAR)) {
        return FailOrGone(static_cast<int>(GetLastError()));
    }
    return true;
}

long SerialDevice::Read(void* buffer, std::size_t size, int timeoutMs) {
    if (m_fd < 0) {
        Fail(ERROR_INVALID_HANDLE);
        return -1;
    }
    if (size == 0) {
        return 0;
    }
    // The first byte is waited for on its own: a read of one byte is over the moment it
    // has come, whatever the driver makes of the time-outs (Wine's serial layer waits out
    // the whole time-out of a larger read that finds too few bytes). What else is
    // buffered by then follows at once.
    HANDLE handle = HandleOf(m_fd);
    DWORD got = 0;
    if (!ApplyTimeouts(handle, timeoutMs < 0 ? 0 : timeoutMs, -1) ||
        !ReadFile(handle, buffer, 1, &got, nullptr)) {
        FailOrGone(static_cast<int>(GetLastError()));
        return -1;
    }
    if (got == 0 || size == 1) {
        return static_cast<long>(got);
    }
    DWORD more = 0;
    DWORD wanted = size - 1 > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size - 1);
    if (!ApplyTimeouts(handle, 0, -1) ||
        !ReadFile(handle, static_cast<unsigned char*>(buffer) + 1, wanted, &more, nullptr)) {
        // The byte already read is handed on; the failure shows at the next call.
        FailOrGone(static_cast<int>(GetLastError()));
        return static_cast<long>(got);
    }
    return static_cast<long>(got + more);
}

// One WriteFile per attempt, each bounded by the time left; a write that moves nothing
// before its time-out ends the call with the count so far.
long SerialDevice::Write(const void* data, std::size_t size, int timeoutMs) {
    if (m_fd < 0) {
        Fail(ERROR_INVALID_HANDLE);
        return -1;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    while (done < size) {
        int left = -1;
        if (timeoutMs >= 0) {
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
            if (ms <= 0 && done > 0) {
                break;
            }
            left = ms > 0 ? static_cast<int>(ms) : 1;
        }
        if (!ApplyTimeouts(HandleOf(m_fd), 0, left)) {
            FailOrGone(static_cast<int>(GetLastError()));
            return -1;
        }
        std::size_t chunk = size - done;
        DWORD put = 0;
        if (!WriteFile(HandleOf(m_fd), bytes + done,
                       chunk > MAXDWORD ? MAXDWORD : static_cast<DWORD>(chunk), &put, nullptr)) {
            FailOrGone(static_cast<int>(GetLastError()));
            return -1;
        }
        if (put == 0) {
            break;
        }
        done += put;
    }
    return static_cast<long>(done);
}

std::string LatencyTimerAdvice(bool) {
    return "To shorten it, set the port's latency timer to 1 ms: Device Manager, the port's "
           "Properties, Port Settings, Advanced, Latency Timer.";
}

}  // namespace platform
