#pragma once
// The LPC2000 download: synchronise with the chip's ISP boot loader (after a handover
// from the instrument's resident boot loader when it answers first), identify the
// part, program the flat image sector by sector through the chip's RAM, and start the
// new code.

#include <cstdint>

#include "isp/IspContext.h"

// Outcome codes of the download. Codes with a status add the boot loader's status
// (0 to 255; 255 when none could be read) to a base.
inline constexpr uint32_t kIspNoWatchdogAck = 4096;
inline constexpr uint32_t kIspNoSync = 4097;
inline constexpr uint32_t kIspNoSyncConfirm = 4098;
inline constexpr uint32_t kIspNoOscillatorAck = 4099;
inline constexpr uint32_t kIspNoBootCodeVersion = 4100;
inline constexpr uint32_t kIspNoPartId = 4101;
inline constexpr uint32_t kIspCancelledOrBadEcho = 4102;
inline constexpr uint32_t kIspBlockChecksumRefused = 4103;
inline constexpr uint32_t kIspWriteChecksumRefused = 4104;
inline constexpr uint32_t kIspTooLarge = 4105;
inline constexpr uint32_t kIspUnknownPart = 4106;  // part not in the catalog; nothing touched
inline constexpr uint32_t kIspUnlockRefused = 0x1100;
inline constexpr uint32_t kIspPrepareRefused = 0x1200;
inline constexpr uint32_t kIspEraseRefused = 0x1300;
inline constexpr uint32_t kIspWriteRefused = 0x1400;
inline constexpr uint32_t kIspCopyPrepareRefused = 0x1500;
inline constexpr uint32_t kIspCopyRefused = 0x1600;  // copy or compare

// The chip's RAM buffer that receives every write and is the source of every copy.
inline constexpr uint32_t kIspRamBuffer = 0x40000200;
// Images at or above this address are for RAM.
inline constexpr uint32_t kIspRamImageBase = 0x40000000;

// Programs context.image through the open port. Writes context.partIndex and
// context.progress, patches the vector checksum into image bytes 20 to 23, reads
// context.cancel at every synchronisation attempt and every sector start.
uint32_t IspDownload(IspContext& context);
