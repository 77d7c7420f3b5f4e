#pragma once
// The chip's boot loader's answers read as text, without a port: what a probe's answer
// says once the echoes of earlier probes are set aside, whether a boot loader left at
// its command prompt answered the part identification, the part identification's
// number, the boot code version, and the vector checksum that the chip checks at reset.
// Pure functions over what was received; the download does the exchanges.

#include <cstdint>
#include <string_view>

// A probe's answer without the echoes of earlier probes ('?') and the NUL bytes that a
// line coming out of reset can carry in front of it.
std::string_view IspStripProbeReply(std::string_view reply);

// Whether the answer to "\r\nJ\r\n", sent to a boot loader that echoed a probe, holds
// the echo of J, status 0 and a number alone on its line: the boot loader is at its
// command prompt.
bool IspAnswersAtCommandPrompt(std::string_view reply);

// The part identification's answer ("J\r\n0\r\n" and a decimal number): the number as
// an unsigned 32-bit value (longer numbers wrap) and its digits as they came. Without
// status 0 in front there are no digits and the code is 0.
struct IspPartIdReply {
    uint32_t idCode = 0;
    std::string_view digits;
};
IspPartIdReply IspParsePartId(std::string_view reply);

// The boot code version's answer after "K\r\n0\r\n", up to a NUL byte; false when the
// answer does not begin with them.
bool IspBootCodeVersionText(std::string_view reply, std::string_view& text);

// Bytes 20 to 23 of the image (the sixth vector word) set so that the eight vector
// words add up to zero, which is what makes the chip start the program at reset. The
// image must hold at least the 32 bytes of the vectors. Returns the word written.
uint32_t IspPatchVectorChecksum(uint8_t* vectors);
