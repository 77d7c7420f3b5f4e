/*
 * Holds the catalog of known chips and finds a chip's record by its identification code. Records
 * of one family point to the same array of sector sizes, and each record's own sector count says
 * how much of that array applies to it. The result of LpcFindPart is an index into LpcPartTable,
 * and 0 leads to the empty record, whose sector pointer is null.
 */
#include "isp/LpcParts.h"

namespace {

constexpr uint32_t KiB = 1024;

// 8 sectors of 4 KiB (LPC2103).
constexpr uint32_t kSectors8x4K[] = {4 * KiB, 4 * KiB, 4 * KiB, 4 * KiB,
                                     4 * KiB, 4 * KiB, 4 * KiB, 4 * KiB};

// 15 sectors of 8 KiB (LPC2104/5/6, LPC2114/9, LPC2210/2).
constexpr uint32_t kSectors15x8K[] = {8 * KiB, 8 * KiB, 8 * KiB, 8 * KiB, 8 * KiB,
                                      8 * KiB, 8 * KiB, 8 * KiB, 8 * KiB, 8 * KiB,
                                      8 * KiB, 8 * KiB, 8 * KiB, 8 * KiB, 8 * KiB};

// 8 of 8 KiB, 2 of 64 KiB, 7 of 8 KiB (the 256 KiB parts of the LPC21xx/22xx).
constexpr uint32_t kSectors256K[] = {8 * KiB, 8 * KiB, 8 * KiB,  8 * KiB,  8 * KiB, 8 * KiB,
                                     8 * KiB, 8 * KiB, 64 * KiB, 64 * KiB, 8 * KiB, 8 * KiB,
                                     8 * KiB, 8 * KiB, 8 * KiB,  8 * KiB,  8 * KiB};

// 8 of 4 KiB, 14 of 32 KiB, 5 of 4 KiB (LPC213x/214x/23xx/24xx; the smaller parts use
// only the beginning).
constexpr uint32_t kSectors512K[] = {
    4 * KiB,  4 * KiB,  4 * KiB,  4 * KiB,  4 * KiB,  4 * KiB,  4 * KiB,  4 * KiB,  32 * KiB,
    32 * KiB, 32 * KiB, 32 * KiB, 32 * KiB, 32 * KiB, 32 * KiB, 32 * KiB, 32 * KiB, 32 * KiB,
    32 * KiB, 32 * KiB, 32 * KiB, 32 * KiB, 4 * KiB,  4 * KiB,  4 * KiB,  4 * KiB,  4 * KiB};

}  // namespace

// The sector count must not exceed the length of the array beside it, since the pointer carries no
// length. For part 2132, 9 sectors of kSectors512K are 8 x 4 + 1 x 32 = 64 KiB. The flash size can
// be larger than that sum: 15 x 8 = 120 KiB for a part shown with 128. A new row needs
// kLpcPartCount raised with it, or the initializer does not compile.
const LpcPart LpcPartTable[kLpcPartCount] = {
    {0, 0, 0, 0, 0, 0, nullptr},
    {0x0004FF11, 2103, 32, 8, 8, 4096, kSectors8x4K},
    {0xFFF0FF12, 2104, 128, 16, 15, 8192, kSectors15x8K},
    {0xFFF0FF22, 2105, 128, 32, 15, 8192, kSectors15x8K},
    {0xFFF0FF32, 2106, 128, 64, 15, 8192, kSectors15x8K},
    {0x0101FF12, 2114, 128, 16, 15, 8192, kSectors15x8K},
    {0x0201FF12, 2119, 128, 16, 15, 8192, kSectors15x8K},
    {0x0101FF13, 2124, 256, 16, 17, 8192, kSectors256K},
    {0x0201FF13, 2129, 256, 16, 17, 8192, kSectors256K},
    {0x0002FF01, 2131, 32, 8, 8, 4096, kSectors512K},
    {0x0002FF11, 2132, 64, 16, 9, 4096, kSectors512K},
    {0x0002FF12, 2134, 128, 16, 11, 4096, kSectors512K},
    {0x0002FF23, 2136, 256, 32, 15, 4096, kSectors512K},
    {0x0002FF25, 2138, 512, 32, 27, 4096, kSectors512K},
    {0x0402FF01, 2141, 32, 8, 8, 4096, kSectors512K},
    {0x0402FF11, 2142, 64, 16, 9, 4096, kSectors512K},
    {0x0402FF12, 2144, 128, 16, 11, 4096, kSectors512K},
    {0x0402FF23, 2146, 256, 40, 15, 4096, kSectors512K},
    {0x0402FF25, 2148, 512, 40, 27, 4096, kSectors512K},
    {0x0301FF13, 2194, 256, 16, 17, 8192, kSectors256K},
    {0x0301FF12, 2210, 0, 16, 0, 8192, kSectors15x8K},
    {0x0401FF12, 2212, 128, 16, 15, 8192, kSectors15x8K},
    {0x0601FF13, 2214, 256, 16, 17, 8192, kSectors256K},
    {0x0401FF13, 2292, 256, 16, 17, 8192, kSectors256K},
    {0x0501FF13, 2294, 256, 16, 17, 8192, kSectors256K},
    {0x0603FB02, 2364, 128, 34, 11, 4096, kSectors512K},
    {0x0603FB23, 2366, 256, 58, 15, 4096, kSectors512K},
    {0x0603FB25, 2368, 512, 58, 27, 4096, kSectors512K},
    {0x0703FF25, 2378, 512, 58, 27, 4096, kSectors512K},
    {0x0503FF35, 2458, 512, 98, 27, 4096, kSectors512K},
    {0x0603FF35, 2468, 512, 98, 27, 4096, kSectors512K},
};

// Compares all 32 bits: 0x0002FF25 gives index 13, part 2138.
int32_t LpcFindPart(uint32_t code) {
    // The codes in the table are all different, so the direction does not affect the result; with
    // duplicates the later record would win. Stopping at 1 keeps a code of 0 from matching the
    // empty record.
    for (int32_t index = kLpcPartCount - 1; index >= 1; --index) {
        if (LpcPartTable[index].idCode == code) {
            return index;
        }
    }
    return 0;
}
