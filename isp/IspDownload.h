#pragma once
// The LPC2000 download: synchronise with the chip's ISP boot loader (after a handover
// from the instrument's resident boot loader when it answers first), identify the
// part, program the flat image sector by sector through the chip's RAM, and start the
// new code.

#include <cstdint>

#include "isp/IspContext.h"
#include "outcome/Outcome.h"

// The chip's RAM buffer that receives every write and is the source of every copy.
inline constexpr uint32_t kIspRamBuffer = 0x40000200;
// Images at or above this address are for RAM.
inline constexpr uint32_t kIspRamImageBase = 0x40000000;

// Programs context.image through the open port. Writes context.partIndex and
// context.progress, patches the vector checksum into image bytes 20 to 23, reads
// context.cancel at every synchronisation attempt and every sector start. With
// context.backup it reads the sectors to be erased first, with context.readBack it reads
// them back before the Go. Its codes are 4096 to 4110 and the refusals 0x1100 + status to
// 0x1800 + status (outcome/Outcome.h).
Outcome IspDownload(IspContext& context);

struct IspFlashImage;
// Reads size bytes of flash from address 0 (0: the part's whole flash) into flash
// through the open port: the handshake, the read, and the hand-back to the firmware. A
// size past the part's flash is TooLarge; one not a multiple of 4 is read rounded up.
// Nothing is erased or written.
Outcome IspReadDownload(IspContext& context, uint32_t size, IspFlashImage& flash);
