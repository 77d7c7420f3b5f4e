#pragma once
// What the fuzz harnesses share: the framing of the reply targets' inputs, the debug
// output they run with, and the way a libFuzzer entry reports a broken promise.
//
// Framing: a few header bytes that set the run up, then chunks, each a length byte
// followed by that many bytes (fewer when the input ends first). A chunk is one answer
// of the far side.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "isp/IspTrace.h"

namespace fuzzsupport {

struct FramedInput {
    std::vector<uint8_t> header;
    std::vector<std::string> chunks;
};

// False when the input is shorter than the header.
bool SplitFramed(const uint8_t* data, size_t size, size_t headerBytes, FramedInput& input);

size_t CountOf(const std::string& text, char c);
// True when the text holds a byte 0x80..0xFF.
bool HasHighByte(const std::string& text);

// A trace for a harness's run that formats every message it admits and drops it, with
// the level and floor given, so a harness runs the formatting of each message it reaches
// the same way whatever ran before it.
IspTrace DroppedIspTrace(int32_t level, int32_t floor);

// The libFuzzer entries' ending: a broken promise is written to stderr and aborts the
// run, which libFuzzer reports as a crash with its input.
void AbortIfBroken(const char* target, const std::string& broken);

}  // namespace fuzzsupport
