#pragma once
// The NXP LPC2000 microcontrollers that the programmer knows: identification code,
// memory sizes and the flash sector layout that the download programs.

#include <cstdint>

struct LpcPart {
    uint32_t idCode;              // as the boot loader reports it to the part identification
    int32_t partNumber;           // "LPC" followed by this number
    int32_t flashKiB;             // shown
    int32_t ramKiB;               // shown; also the base of the plan for images in RAM
    uint32_t sectorCount;         // flash sectors that the download may program
    uint32_t maxCopySize;         // largest block moved into flash in one write-and-copy
    const uint32_t* sectorSizes;  // bytes of each sector from sector 0 upward
};

// Record 0 holds no part: index 0 means "not in the catalog".
inline constexpr int kLpcPartCount = 31;
extern const LpcPart LpcPartTable[kLpcPartCount];

// Index of the record whose idCode equals code (records 30 down to 1), 0 when none.
int32_t LpcFindPart(uint32_t code);
