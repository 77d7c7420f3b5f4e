#pragma once
// One record of what the simulated instrument saw or did: a command received, a mode
// change, sectors prepared, erased or copied, a fault fired, the closing summary.
// Records are written as JSON lines (one flat object per line) and can be read back.

#include <string>
#include <utility>
#include <vector>

namespace sim {

struct Event {
    // Milliseconds since the simulator started (monotonic clock). For received bytes
    // this is the moment the last byte of the command reached the instrument's UART.
    double timeMs = 0;
    // "start", "line" (the far end's rate), "power", "mode", "command", "data",
    // "checksum", "prepared", "erased", "copied", "compared", "go", "fault", "watchdog",
    // "summary". Command events carry "mode", "text" (line ends removed), "baud", and
    // "status" (ISP) or "reply" where the unit answered. Every event the simulator
    // records ends with "rx": the bytes received so far, the one being handled included
    // (the count that the faults after N received bytes compare with).
    std::string type;
    // Further fields in order; values are text (numbers in decimal).
    std::vector<std::pair<std::string, std::string>> fields;

    bool Has(const std::string& key) const;
    // The field's value, or "" when absent.
    std::string Text(const std::string& key) const;
    // The field's value as a number, or fallback when absent or not a number.
    long long Number(const std::string& key, long long fallback = -1) const;

    // One JSON object without line end: {"t_ms":..,"type":"..",<fields>}. Fields whose
    // value was added as a number are written as numbers. A text that is not valid UTF-8
    // is written as {"text": <readable, U+FFFD for each stray byte>, "hex": <every
    // byte>}, so the record stays valid JSON and reads back byte for byte.
    std::string ToJson() const;

    Event& Add(const std::string& key, const std::string& text);
    Event& Add(const std::string& key, long long number);

    // Keys of fields added as numbers (written unquoted).
    std::vector<std::string> numericKeys;
};

// Reads one line written by Event::ToJson (flat object; string, number or text-object
// values). Returns false for anything else.
bool ParseEventLine(const std::string& line, Event& event);

}  // namespace sim
