#pragma once
// Intel HEX records for tests, with correct checksums unless told otherwise.

#include <cstdint>
#include <string>
#include <vector>

namespace clitest {

// ":LLAAAATT<data>CC" without line end.
std::string HexRecord(int type, uint16_t offset, const std::vector<uint8_t>& data);
std::string HexData(uint16_t offset, const std::string& bytes);
inline std::string HexEnd() {
    return ":00000001FF";
}

// A small program (valid vectors, the marker, a few bytes) as Intel HEX: short runs.
std::string SmallImage(const std::string& marker);

}  // namespace clitest
