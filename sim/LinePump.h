#pragma once
// The simulated instrument's end of the line: the pseudo-terminal it serves, the chip's
// UART paced at the baud rate, the UART's receive FIFO, and the USB-serial bridge in
// front of the host. It moves bytes from the host into the UART and from the UART
// through the bridge to the host, each at its time, and garbles both ways when the host
// set another rate than the line's.

#include <functional>
#include <string>

#include "platform/PseudoTerminal.h"
#include "platform/WakePipe.h"
#include "sim/Event.h"
#include "sim/Options.h"
#include "sim/ReceiveFifo.h"
#include "sim/UartPacing.h"
#include "sim/UsbBridge.h"

namespace sim {

class LinePump {
public:
    // Where the pump's own events go (the far end's rate).
    using Recorder = std::function<void(Event)>;

    LinePump(const Options& options, Recorder record);

    // The pseudo-terminal, published under the link's name when one was given.
    bool Open(std::string& error);
    void Close();
    bool IsOpen() const { return m_pty.IsOpen(); }
    std::string DevicePath() { return m_pty.SlavePath(); }

    // The earliest time a byte is due in either direction or the bridge's timer runs out;
    // negative when nothing is.
    double NextDueMs() const;
    // What the serving thread watches on the line.
    platform::WakePipe::Watched Watched();

    // Takes what the host wrote into the UART; each chunk read arrives at now().
    void ReadInput(const std::function<double()>& now);
    // The next byte the code reads, in the order of their times: one the code takes from
    // the FIFO once its work is done, or one the UART completed by now.
    enum class Due { None, FromFifo, FromLine };
    Due TakeDueInput(double nowMs, TimedByte& next);
    ReceiveFifo& Fifo() { return m_rxFifo; }

    // A byte the code sends, not before the time given.
    void Send(unsigned char byte, double notBeforeMs) { m_uart.Send(byte, notBeforeMs); }
    // Passes what left the UART through the bridge to the host, as far as its buffer
    // takes it. Only while the line is open.
    void FlushOutput(double nowMs);
    // What the host's buffer did not take yet, lost with the line.
    void DropHostBuffer() { m_bridge.Sent().clear(); }
    // Output not yet on the line is lost, and so is the packet the bridge was gathering;
    // the UART's receive FIFO is reset with it.
    void DropOutput(double atMs);
    void DropInput(double atMs) { m_uart.DropReceived(atMs); }

    // The rate the far end set on its side of the pseudo-terminal; records changes.
    int CheckFarEndBaud();
    int FarEndBaud() const { return m_farEndBaud; }
    long long BytesOut() const { return m_bytesOut; }

private:
    bool LineMismatched() const;
    void PassDueBytesToBridge(double nowMs);
    void WriteToHost();

    const Options& m_options;
    Recorder m_record;
    // The instrument's end of the line: the simulator serves the master side.
    platform::PseudoTerminal m_pty;
    int m_farEndBaud = 0;
    UartPacing m_uart;
    ReceiveFifo m_rxFifo;
    UsbBridge m_bridge;
    long long m_bytesOut = 0;
};

}  // namespace sim
