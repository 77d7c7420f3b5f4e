#pragma once
// The program that the vectors in flash were written for. The chip's boot code checks
// only the vector checksum: valid vectors over code that was erased or rewritten after
// them start code that is no longer there, and the unit hangs. So each time valid
// vectors are written the simulator notes the CRC of every sector that then holds
// anything (the program's extent, sector 0 included), and calls the code intact while
// each of those sectors still has its CRC. Sectors that were blank are outside the
// program and may change freely.
//
// It lives beside the flash file as a small text file, so that a unit keeps its verdict
// across restarts of the simulator:
//   zanfer-sim program 1
//   <sector> 0x<CRC-32, 8 hex digits>      one line per sector of the program, ascending

#include <cstdint>
#include <string>
#include <vector>

#include "sim/PartCatalog.h"

namespace sim {

class ProgramSnapshot {
public:
    // Every sector of flash that is not blank now, with its CRC.
    static ProgramSnapshot Take(const ChipPart& part, const std::vector<uint8_t>& flash);
    // True while every sector of the program still has its CRC (and for no program).
    bool Intact(const ChipPart& part, const std::vector<uint8_t>& flash) const;

    std::string ToText() const;
    // Reads ToText's form for a part of sectorCount sectors; false for anything else.
    static bool FromText(const std::string& text, std::size_t sectorCount, ProgramSnapshot& out);

    bool operator==(const ProgramSnapshot& other) const = default;

private:
    struct Sector {
        uint32_t index = 0;
        uint32_t crc = 0;
        bool operator==(const Sector& other) const = default;
    };

    std::vector<Sector> m_sectors;
};

enum class SnapshotFile { Loaded, Missing, Unreadable };

// Writes the file under a temporary name in its folder and renames it into place, so
// that a reader (or a simulator killed half way) never sees half a file.
bool SaveProgramSnapshot(const std::string& path, const ProgramSnapshot& snapshot,
                         std::string& error);
SnapshotFile LoadProgramSnapshot(const std::string& path, std::size_t sectorCount,
                                 ProgramSnapshot& snapshot, std::string& error);

}  // namespace sim
