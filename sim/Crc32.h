#pragma once
// The CRC-32 the simulator uses for the flash in its summary and for the sectors of the
// program it remembers (IEEE 802.3, reflected, as zlib's crc32).

#include <cstddef>
#include <cstdint>

namespace sim {

uint32_t Crc32(const uint8_t* data, std::size_t size);

}  // namespace sim
