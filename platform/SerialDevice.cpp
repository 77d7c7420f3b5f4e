#include "platform/SerialDevice.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/NetworkSerialPort.h"

// What every system shares: the bookkeeping of an open port, the checks before each
// request, the serial trace, and how a failure is kept.

namespace platform {
namespace {

// Every open port, so that another thread can put its settings back while the owner
// goes on using it (RestoreOpenSerialDevices). A port leaves the list before it is
// closed, so nothing is touched after that.
std::mutex g_openPortsMutex;
std::vector<const SerialPortState*> g_openPorts;

void NoteOpen(const SerialPortState* port) {
    std::lock_guard<std::mutex> lock(g_openPortsMutex);
    g_openPorts.push_back(port);
}

void NoteClosing(const SerialPortState* port) {
    std::lock_guard<std::mutex> lock(g_openPortsMutex);
    std::erase(g_openPorts, port);
}

}  // namespace

const char* SerialFaultName(SerialFault fault) {
    switch (fault) {
        case SerialFault::None:
            return "none";
        case SerialFault::Held:
            return "held";
        case SerialFault::Denied:
            return "denied";
        case SerialFault::Gone:
            return "gone";
        case SerialFault::Other:
            return "other";
    }
    return "other";
}

void RestoreOpenSerialDevices() {
    std::lock_guard<std::mutex> lock(g_openPortsMutex);
    for (const SerialPortState* port : g_openPorts) {
        SerialDevice::PutBack(*port);
    }
}

// Another program's hold shows at open as "busy"; a path with nothing behind it as "no
// such file"; a device that has nothing behind it any more, at open or later, as an I/O
// error or "no such device". What "access denied" means depends on the system.
SerialFault SerialDevice::SortError(const std::error_code& code, bool opening) {
    if (!code) {
        return SerialFault::None;
    }
    if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted) {
        return AccessDeniedFault(opening);
    }
    if (code == std::errc::io_error || code == std::errc::no_such_device ||
        code == std::errc::no_such_device_or_address || IsUnpluggedError(code)) {
        return SerialFault::Gone;
    }
    if (!opening) {
        return SerialFault::Other;
    }
    if (code == std::errc::device_or_resource_busy) {
        return SerialFault::Held;
    }
    if (code == std::errc::no_such_file_or_directory || code == std::errc::not_a_directory) {
        return SerialFault::Gone;
    }
    return SerialFault::Other;
}

void NetworkSerialPortDeleter::operator()(NetworkSerialPort* port) const {
    delete port;
}

SerialDevice::~SerialDevice() {
    Close();
}

bool SerialDevice::Fail(const std::error_code& code, bool opening) {
    m_lastError = SerialError{SortError(code, opening), code};
    if (!opening && m_lastError.fault == SerialFault::Gone) {
        m_gone = true;
    }
    return false;
}

bool SerialDevice::NoteGone(const std::error_code& code) {
    m_lastError = SerialError{SerialFault::Gone, code};
    m_gone = true;
    return false;
}

void SerialDevice::Trace(SerialTraceEntry::What what, int value, bool taken) const {
    SerialTrace(SerialTraceEntry{m_path, what, value, taken});
}

bool SerialDevice::Open(const std::string& path) {
    Close();
    if (IsNetworkPortName(path)) {
        return OpenNetwork(path);
    }
    if (!OpenPort(path)) {
        return false;
    }
    m_path = path;
    m_gone = false;
    m_lastError = SerialError{};
    NoteOpen(m_port.get());
    Trace(SerialTraceEntry::What::Open, 0, true);
    return true;
}

// A network port has no settings of this computer's to put back, so it stays out of the
// list of open ports.
bool SerialDevice::OpenNetwork(const std::string& name) {
    NetworkPortAddress address;
    if (!ParseNetworkPortName(name, address)) {
        return Fail(std::make_error_code(std::errc::invalid_argument), true);
    }
    std::unique_ptr<NetworkSerialPort, NetworkSerialPortDeleter> network(
        new NetworkSerialPort(address));
    if (!network->Connect()) {
        return Fail(network->LastError().code, true);
    }
    m_network = std::move(network);
    m_path = name;
    m_gone = false;
    m_lastError = SerialError{};
    Trace(SerialTraceEntry::What::Open, 0, true);
    return true;
}

bool SerialDevice::NetworkFailed() {
    m_lastError = m_network->LastError();
    m_gone = m_gone || m_network->Gone();
    return false;
}

void SerialDevice::Close() {
    if (m_port) {
        NoteClosing(m_port.get());
        ClosePort();
        m_port.reset();
        Trace(SerialTraceEntry::What::Close, 0, true);
    }
    if (m_network) {
        m_network->Close();
        m_network.reset();
        Trace(SerialTraceEntry::What::Close, 0, true);
    }
    m_path.clear();
}

bool SerialDevice::Configure(int baud) {
    if (m_network) {
        bool taken = m_network->Configure(baud);
        Trace(SerialTraceEntry::What::Configure, baud, taken);
        return taken || NetworkFailed();
    }
    return IsOpen() ? ApplyLineSettings(baud) : Fail(NotOpenError());
}

// The latency of a network port is the network's and the server's; nothing here asks
// for less.
bool SerialDevice::SetLowLatency(bool on) {
    if (m_network) {
        Trace(SerialTraceEntry::What::LowLatency, on ? 1 : 0, false);
        return false;
    }
    return IsOpen() ? AskLowLatency(on) : Fail(NotOpenError());
}

bool SerialDevice::SetDtr(bool on) {
    return SetModemLine(ModemLine::Dtr, on);
}

bool SerialDevice::SetRts(bool on) {
    return SetModemLine(ModemLine::Rts, on);
}

bool SerialDevice::SetModemLine(ModemLine line, bool on) {
    if (!IsOpen()) {
        return Fail(NotOpenError());
    }
    if (m_network) {
        bool sent = m_network->SetModemLine(line == ModemLine::Dtr, on);
        Trace(line == ModemLine::Dtr ? SerialTraceEntry::What::Dtr : SerialTraceEntry::What::Rts,
              on ? 1 : 0, sent && m_network->IsTelnet());
        return sent || NetworkFailed();
    }
    std::error_code error;
    bool taken = ChangeModemLine(line, on, error);
    Trace(line == ModemLine::Dtr ? SerialTraceEntry::What::Dtr : SerialTraceEntry::What::Rts,
          on ? 1 : 0, taken);
    return error ? Fail(error) : true;
}

int SerialDevice::BytesWaiting() {
    if (!IsOpen()) {
        Fail(NotOpenError());
        return -1;
    }
    if (m_network) {
        int waiting = m_network->BytesWaiting();
        return waiting >= 0 ? waiting : (NetworkFailed(), -1);
    }
    return CountWaiting();
}

bool SerialDevice::Purge() {
    return Discard(true);
}

bool SerialDevice::PurgeInput() {
    return Discard(false);
}

bool SerialDevice::Discard(bool output) {
    if (!IsOpen()) {
        return Fail(NotOpenError());
    }
    if (m_network) {
        return m_network->Purge(output) || NetworkFailed();
    }
    std::error_code error = Flush(output);
    return error ? Fail(error) : true;
}

long SerialDevice::Read(void* buffer, std::size_t size, int timeoutMs) {
    if (!IsOpen()) {
        Fail(NotOpenError());
        return -1;
    }
    if (size == 0) {
        return 0;
    }
    const Deadline until(std::chrono::milliseconds(std::max(timeoutMs, 0)));
    if (m_network) {
        long got = m_network->Read(buffer, size, until);
        return got >= 0 ? got : (NetworkFailed(), -1);
    }
    return ReadOpen(buffer, size, until);
}

long SerialDevice::Write(const void* data, std::size_t size, int timeoutMs) {
    if (!IsOpen()) {
        Fail(NotOpenError());
        return -1;
    }
    const Deadline until =
        timeoutMs < 0 ? Deadline::Never() : Deadline(std::chrono::milliseconds(timeoutMs));
    if (m_network) {
        long put = m_network->Write(data, size, until);
        return put >= 0 ? put : (NetworkFailed(), -1);
    }
    return WriteOpen(data, size, until);
}

}  // namespace platform
