#pragma once
// The instrument_reply fuzz target: whatever the running instrument answers on its text
// command interface, fed to the link's line reading, to the update sequence's judgement
// of the replies and, through a real pseudo-terminal, to the identification.
//
// Input (the framing of FuzzSupport.h): one header byte, then chunks, each a length byte
// and that many bytes.
//   header[0], the run's settings:
//     bits 0-3  the line reader's chunk size, minus one
//     bit 4     a line feed ends a line (else it is dropped)
//     bit 5     the judgement is forced (as with zanfer-update --force)
//     bit 6     identify over the pseudo-terminal (about 1 ms per query, see the .cpp)
//   chunks: the instrument's output, in order.
//
// One run: the line reader (ReadLineByRule) reads lines from the chunks as its
// transport's reads would bring them, one chunk per read (at most its chunk size at a
// time; an empty chunk is a read that brought nothing). Each chunk is then read as a build
// reply (BuildNumberFromReply) and judged as a model, with the next two chunks as the
// flash-type and build replies (JudgeInstrument, which runs ModelRejection and
// FlashTypeSupported). With
// bit 6, a peer on the pseudo-terminal's master answers each query of CInstrument's
// identification, and the flash-type queries that follow it in the update sequence, with
// the chunks in turn.

#include <cstddef>
#include <cstdint>
#include <string>

#include "update/UpdateSequence.h"

namespace instrumentreplyfuzz {

struct RunReport {
    // The promise of the code under test that was broken; empty when every one held
    // (memory and undefined-behaviour faults are the sanitizers' to catch).
    std::string broken;
    bool identified = false;    // Identify named a known maker over the pseudo-terminal
    InstrumentVerdict verdict;  // the judgement of the identified unit
};

// Runs one input.
RunReport Run(const uint8_t* data, size_t size);
// Run's broken promise: the fuzz target's entry and the corpus replay.
std::string FuzzOne(const uint8_t* data, size_t size);

}  // namespace instrumentreplyfuzz
