#pragma once
// A record of what a program asked of its serial ports: opens, line settings, modem
// lines, the driver's low-latency mode and closes, each with whether the device took
// it. The order matters on real hardware (on the usual LPC2000 wiring DTR and RTS drive
// the chip's reset and boot-select pins), yet a pseudo-terminal has no modem lines and
// no driver settings to look at; tests read the order here instead. Off by default: nothing is
// recorded until a sink is set.

#include <functional>
#include <string>

namespace platform {

struct SerialTraceEntry {
    enum class What { Open, Configure, Dtr, Rts, LowLatency, Close };
    std::string path;
    What what = What::Open;
    // The baud rate of Configure; 1 raised, 0 lowered for Dtr and Rts; 1 asked, 0 the old
    // setting given back at close for LowLatency.
    int value = 0;
    bool taken = false;  // the device did it (a port without modem lines does not)
};

using SerialTraceSink = std::function<void(const SerialTraceEntry& entry)>;

// Replaces the process-wide sink; an empty function turns the record off. Returns the
// previous sink.
SerialTraceSink SetSerialTraceSink(SerialTraceSink sink);
// Hands one entry to the sink, if there is one. Any thread may call it.
void SerialTrace(const SerialTraceEntry& entry);

}  // namespace platform
