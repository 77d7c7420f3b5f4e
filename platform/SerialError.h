#pragma once
// Why a serial device refused a request, sorted by what a user can do about it, with the
// system's own code beside it for diagnostics. The device sorts the code where it met
// it: the same code means different things at different moments (on Windows "access
// denied" is another program's hold when a port opens, and an unplugged adapter on a
// port that was open).

#include <cstdint>
#include <system_error>

namespace platform {

enum class SerialFault : uint8_t {
    None,
    Held,    // another program, or another open in this one, holds the port
    Denied,  // this user may not open the port
    Gone,    // no such port, or it went away (unplugged, hung up)
    Other,
};

struct SerialError {
    SerialFault fault = SerialFault::None;
    std::error_code code;  // the system's (SystemCategory()); empty when it gave none

    bool operator==(const SerialError&) const = default;
};

// "held", "denied", "gone", "other"; "none".
const char* SerialFaultName(SerialFault fault);

}  // namespace platform
