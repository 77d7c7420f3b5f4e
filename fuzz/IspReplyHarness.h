#pragma once
// The isp_reply fuzz target: whatever the LPC2000 ISP boot loader answers, fed through
// a real pseudo-terminal to the download and to the line I/O's reply helpers.
//
// Input (the framing of FuzzSupport.h): two header bytes, then chunks, each a length
// byte and that many bytes; every chunk is one answer of the boot loader.
//   header[0], the run's settings:
//     bit 0  verify every copied block
//     bit 1  wipe the device before programming
//     bit 2  detect only: end once the part is identified
//     bit 3  let a "Bootloader" answer to a probe hand over from the instrument's
//            resident boot loader (costs the download's 200 ms wait, see below)
//     bit 4  an image for RAM (else for flash from address 0)
//     bit 5  the long image: 24 data lines, with a checksum exchange after the 20th and
//            at the end (else one group of 4 lines)
//     bits 6-7  line feeds the direct receive waits for, minus one
//   header[1]: the size, minus one, of the direct receive's buffer and of the direct
//     command's answer buffer
//   chunks: the answers, in the order the host asks for them
//
// One run: each chunk goes to the status reader (IspParseStatus); the first is received
// directly (IspReceive) and the first few that end a receive by themselves answer a
// command sent through IspCommand, its echo being the chunk's first line. Then a peer
// on the pseudo-terminal's master answers each line the download sends with the next
// chunk. When the chunks are used up it answers one more line with a lone byte 0xFF,
// which matches nothing the download expects, and at the line after that closes the
// master, so the host sees the device gone.

#include <cstddef>
#include <cstdint>
#include <string>

namespace ispreplyfuzz {

struct RunReport {
    // The promise of the code under test that was broken; empty when every one held
    // (memory and undefined-behaviour faults are the sanitizers' to catch).
    std::string broken;
    bool downloaded = false;  // the download ran to its end
    uint32_t outcome = 0;     // what IspDownload returned
};

// Runs one input.
RunReport Run(const uint8_t* data, size_t size);
// Run's broken promise: the fuzz target's entry and the corpus replay.
std::string FuzzOne(const uint8_t* data, size_t size);

}  // namespace ispreplyfuzz
