#pragma once
// The microcontroller's flash as the simulator keeps it: the programmable sectors of the
// part, backed by a file so that a unit keeps its program across runs and power cycles.
// Flash behaves like flash: erased bytes read 0xFF and programming can only clear bits.
// Beside the bytes it keeps the program that its vectors were written for (see
// ProgramSnapshot), in a second file, so that it can tell what a reset would start.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/DataFile.h"
#include "sim/PartCatalog.h"
#include "sim/ProgramSnapshot.h"

namespace sim {

// What the chip finds when it starts code from flash.
enum class FlashProgram {
    None,     // the vectors do not check out: the ISP boot loader keeps the chip
    Intact,   // valid vectors over the code they were written with: the firmware runs
    Changed,  // valid vectors over code erased or rewritten since: the code hangs
    // Valid vectors whose reset vector is erased: the checksum was made over blank
    // vectors (an image that lacked them), and the chip starts into nothing; it hangs.
    ResetVectorErased,
};

// The file that keeps the program beside a flash file: "<flash file>.program".
std::string ProgramSnapshotPath(const std::string& flashPath);

class Flash {
public:
    explicit Flash(const ChipPart& part);

    // Opens the file, or creates it with `initial` when it does not exist. An existing
    // file must hold exactly the programmable size. Empty path: memory only. A new flash
    // (and an existing one without a program file, made by hand or by an older
    // simulator) counts what it holds as the program its vectors were written for.
    bool Open(const std::string& path, const std::vector<uint8_t>& initial, std::string& error);

    const ChipPart& Part() const { return m_part; }
    uint32_t Size() const { return static_cast<uint32_t>(m_bytes.size()); }
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }

    // Programs data at offset: every byte becomes old AND new. The range must lie in
    // the programmable sectors.
    void Program(uint32_t offset, const uint8_t* data, std::size_t size);
    void EraseSectors(int first, int last);
    // A cell that loses its charge after it was programmed and checked: the byte at
    // offset has its lowest bit flipped, whatever programming allows.
    void Disturb(uint32_t offset);

    // True when the eight vector words (offsets 0 to 28) add up to zero: the chip's test
    // for a valid user program at power-up.
    bool VectorsValid() const;
    // What a start of code from flash finds: no valid vectors, or valid ones over the
    // code they were written with or over code that changed since.
    FlashProgram Examine() const;

    // Finds "ZVER=<version>;ZBUILD=<build>;" in the program; false when absent.
    bool FindMarker(std::string& version, int& build) const;

private:
    void Persist(uint32_t offset, std::size_t size);
    bool WriteWholeFile(const std::string& path, std::string& error);
    bool ReadWholeFile(const std::string& path, std::string& error);
    bool LoadProgram(std::string& error);
    bool AdoptProgram(std::string& error);
    // The program valid vectors start now; none when the vectors are not valid.
    ProgramSnapshot CurrentProgram() const;
    // Keeps the program, and its file when it changed.
    void SetProgram(ProgramSnapshot program);

    const ChipPart& m_part;
    std::vector<uint8_t> m_bytes;
    platform::DataFile m_file;  // closed: memory only
    ProgramSnapshot m_program;
    std::string m_programPath;  // empty: memory only
};

// A factory program: valid vectors, the version marker, and code up to the size of a
// real firmware build (capped at the flash size); the rest erased.
std::vector<uint8_t> FactoryImage(uint32_t size, const std::string& version, int build);

// Sum of the eight little-endian vector words at the start of a program.
uint32_t VectorSum(const uint8_t* data);

}  // namespace sim
