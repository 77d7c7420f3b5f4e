#pragma once
// The LPC2000 parts the simulated instrument can carry, as the chip's boot loader knows
// itself: identification code, memory sizes and the flash sector layout.

#include <cstdint>
#include <vector>

namespace sim {

struct ChipPart {
    uint32_t idCode = 0;
    int partNumber = 0;  // LPC<number>
    int flashKiB = 0;
    int ramKiB = 0;
    // Largest block a copy may move at once (bytes); the older parts take 8192.
    uint32_t maxCopySize = 0;
    // Size in bytes of each user-programmable sector, from sector 0; the boot block
    // above them is not programmable.
    std::vector<uint32_t> sectorSizes;

    uint32_t SectorStart(std::size_t sector) const;
    uint32_t ProgrammableSize() const;
    // Sector holding a flash offset; -1 beyond the programmable sectors.
    int SectorOf(uint32_t address) const;
};

// The part with this identification code; nullptr when the simulator does not know it.
const ChipPart* FindChipPart(uint32_t idCode);

}  // namespace sim
