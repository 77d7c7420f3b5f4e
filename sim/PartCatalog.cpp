/*
 * Holds the table of LPC2000 parts and answers questions about their flash geometry. FindChipPart
 * picks an entry by identification code, and that entry's methods turn sector numbers into offsets
 * and offsets back into sectors by walking its list of sector sizes. The table is built once and
 * not changed afterwards, so callers share its entries by pointer.
 */
#include "sim/PartCatalog.h"

#include <numeric>

namespace sim {
namespace {

constexpr uint32_t KiB = 1024;

// Expands runs of {times, size in KiB} into one size per sector, then cuts the list to the first
// count entries, so that parts of different size can share a layout. Split32(11) keeps eight
// sectors of 4 KiB and three of 32 KiB, 128 KiB in all. A count beyond the runs' total would
// append sectors of size zero.
std::vector<uint32_t> Repeat(std::initializer_list<std::pair<int, uint32_t>> runs,
                             std::size_t count) {
    std::vector<uint32_t> sizes;
    for (const auto& [times, kib] : runs) {
        sizes.insert(sizes.end(), static_cast<std::size_t>(times), kib * KiB);
    }
    sizes.resize(count);
    return sizes;
}

// Sector layouts of the LPC2000 families: uniform 4 KiB; uniform 8 KiB; 8 KiB with two
// 64 KiB sectors in the middle; 4 KiB, 32 KiB, 4 KiB (LPC213x/214x/23xx/24xx).
std::vector<uint32_t> Uniform4(std::size_t n) {
    return Repeat({{8, 4}}, n);
}
std::vector<uint32_t> Uniform8(std::size_t n) {
    return Repeat({{15, 8}}, n);
}
std::vector<uint32_t> Split64(std::size_t n) {
    return Repeat({{8, 8}, {2, 64}, {7, 8}}, n);
}
std::vector<uint32_t> Split32(std::size_t n) {
    return Repeat({{8, 4}, {14, 32}, {5, 4}}, n);
}

const std::vector<ChipPart>& Catalog() {
    // Values follow the field order of ChipPart. The static vector lives until the program ends,
    // which keeps the pointers from FindChipPart valid.
    static const std::vector<ChipPart> kParts = {
        {0x0004FF11, 2103, 32, 8, 4096, Uniform4(8)},
        {0xFFF0FF12, 2104, 128, 16, 8192, Uniform8(15)},
        {0xFFF0FF22, 2105, 128, 32, 8192, Uniform8(15)},
        {0xFFF0FF32, 2106, 128, 64, 8192, Uniform8(15)},
        {0x0101FF12, 2114, 128, 16, 8192, Uniform8(15)},
        {0x0201FF12, 2119, 128, 16, 8192, Uniform8(15)},
        {0x0101FF13, 2124, 256, 16, 8192, Split64(17)},
        {0x0201FF13, 2129, 256, 16, 8192, Split64(17)},
        {0x0002FF01, 2131, 32, 8, 4096, Split32(8)},
        {0x0002FF11, 2132, 64, 16, 4096, Split32(9)},
        {0x0002FF12, 2134, 128, 16, 4096, Split32(11)},
        {0x0002FF23, 2136, 256, 32, 4096, Split32(15)},
        {0x0002FF25, 2138, 512, 32, 4096, Split32(27)},
        {0x0402FF01, 2141, 32, 8, 4096, Split32(8)},
        {0x0402FF11, 2142, 64, 16, 4096, Split32(9)},
        {0x0402FF12, 2144, 128, 16, 4096, Split32(11)},
        {0x0402FF23, 2146, 256, 40, 4096, Split32(15)},
        {0x0402FF25, 2148, 512, 40, 4096, Split32(27)},
        {0x0301FF13, 2194, 256, 16, 8192, Split64(17)},
        {0x0301FF12, 2210, 0, 16, 8192, {}},
        {0x0401FF12, 2212, 128, 16, 8192, Uniform8(15)},
        {0x0601FF13, 2214, 256, 16, 8192, Split64(17)},
        {0x0401FF13, 2292, 256, 16, 8192, Split64(17)},
        {0x0501FF13, 2294, 256, 16, 8192, Split64(17)},
        {0x0603FB02, 2364, 128, 34, 4096, Split32(11)},
        {0x0603FB23, 2366, 256, 58, 4096, Split32(15)},
        {0x0603FB25, 2368, 512, 58, 4096, Split32(27)},
        {0x0703FF25, 2378, 512, 58, 4096, Split32(27)},
        {0x0503FF35, 2458, 512, 98, 4096, Split32(27)},
        {0x0603FF35, 2468, 512, 98, 4096, Split32(27)},
    };
    return kParts;
}

}  // namespace

// Adds up the sizes of the sectors before this one. The sector count itself is allowed and gives
// the end of the last sector; anything larger would read past the list.
uint32_t ChipPart::SectorStart(std::size_t sector) const {
    return std::accumulate(sectorSizes.begin(), sectorSizes.begin() + static_cast<long>(sector),
                           uint32_t{0});
}

uint32_t ChipPart::ProgrammableSize() const {
    return SectorStart(sectorSizes.size());
}

// With eight 4 KiB sectors before a 32 KiB one, offset 32768 is not below the end of sector 7 and
// so falls in sector 8.
int ChipPart::SectorOf(uint32_t address) const {
    uint32_t start = 0;
    for (std::size_t i = 0; i < sectorSizes.size(); ++i) {
        if (address < start + sectorSizes[i]) {
            return static_cast<int>(i);
        }
        start += sectorSizes[i];
    }
    return -1;
}

const ChipPart* FindChipPart(uint32_t idCode) {
    for (const auto& part : Catalog()) {
        if (part.idCode == idCode) {
            return &part;
        }
    }
    return nullptr;
}

}  // namespace sim
