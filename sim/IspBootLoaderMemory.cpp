// The boot loader's commands on memory: prepare, erase, copy RAM to flash, compare and
// blank check, with the checks of sector numbers and addresses they share.

#include <algorithm>

#include "sim/IspBootLoader.h"

namespace sim {
namespace {

// Copy to flash takes these byte counts; the 8 KiB copy only on parts that allow it.
constexpr uint32_t kCopySizes[] = {256, 512, 1024, 4096, 8192};
// Flash destination of a copy must be on a 256-byte boundary.
constexpr uint32_t kCopyAlignment = 256;
// In ISP mode the boot block's vectors are mapped over flash bytes 0 to 63, so that is
// what a compare or read of them sees.
constexpr uint32_t kRemappedVectorBytes = 64;

uint8_t RemappedVectorByte(uint32_t address) {
    // A branch-to-self table ("B ." = 0xEAFFFFFE) as the boot block keeps it.
    static const uint8_t kWord[4] = {0xFE, 0xFF, 0xFF, 0xEA};
    return kWord[address % 4];
}

}  // namespace

bool IspBootLoader::ValidSectors(uint32_t first, uint32_t last) const {
    return first <= last && last < m_part.sectorSizes.size();
}

bool IspBootLoader::InFlash(uint32_t address, uint32_t count) const {
    uint64_t end = uint64_t{address} + count;
    return end <= m_part.ProgrammableSize();
}

bool IspBootLoader::InRam(uint32_t address, uint32_t count) const {
    uint64_t end = uint64_t{address} + count;
    return address >= kRamBase && end <= kRamBase + m_ram.size();
}

int IspBootLoader::Prepare(const std::vector<uint32_t>& args) {
    if (args.size() != 2) {
        return PARAM_ERROR;
    }
    if (!ValidSectors(args[0], args[1])) {
        return INVALID_SECTOR;
    }
    std::fill(m_prepared.begin() + args[0], m_prepared.begin() + args[1] + 1, true);
    Event event;
    event.type = "prepared";
    event.Add("first", args[0]).Add("last", args[1]);
    m_unit.Record(event);
    return CMD_SUCCESS;
}

int IspBootLoader::Erase(const std::vector<uint32_t>& args) {
    if (!m_unlocked) {
        return CMD_LOCKED;
    }
    if (args.size() != 2) {
        return PARAM_ERROR;
    }
    if (!ValidSectors(args[0], args[1])) {
        return INVALID_SECTOR;
    }
    // A CRP2 chip erases only the whole flash.
    const bool wholeFlash = args[0] == 0 && args[1] + 1 == m_prepared.size();
    if (m_unit.GetOptions().faults.codeProtected && !wholeFlash) {
        return CODE_READ_PROTECTION_ENABLED;
    }
    for (uint32_t s = args[0]; s <= args[1]; ++s) {
        if (!m_prepared[s]) {
            return SECTOR_NOT_PREPARED_FOR_WRITE_OPERATION;
        }
    }
    m_unit.GetFlash().EraseSectors(static_cast<int>(args[0]), static_cast<int>(args[1]));
    // A finished erase protects every sector again.
    std::fill(m_prepared.begin(), m_prepared.end(), false);
    Event event;
    event.type = "erased";
    event.Add("first", args[0]).Add("last", args[1]);
    m_unit.Record(event);
    return CMD_SUCCESS;
}

int IspBootLoader::Copy(const std::vector<uint32_t>& args) {
    if (!m_unlocked) {
        return CMD_LOCKED;
    }
    if (args.size() != 3) {
        return PARAM_ERROR;
    }
    if (m_unit.GetOptions().faults.codeProtected) {
        return CODE_READ_PROTECTION_ENABLED;
    }
    uint32_t flash = args[0], ram = args[1], count = args[2];
    if (flash % kCopyAlignment != 0) {
        return DST_ADDR_ERROR;
    }
    if (ram % 4 != 0) {
        return SRC_ADDR_ERROR;
    }
    bool sizeAllowed =
        std::find(std::begin(kCopySizes), std::end(kCopySizes), count) != std::end(kCopySizes) &&
        count <= m_part.maxCopySize;
    if (!sizeAllowed) {
        return COUNT_ERROR;
    }
    if (!InFlash(flash, count)) {
        return DST_ADDR_NOT_MAPPED;
    }
    if (!InRam(ram, count)) {
        return SRC_ADDR_NOT_MAPPED;
    }
    int first = m_part.SectorOf(flash);
    int last = m_part.SectorOf(flash + count - 1);
    for (int s = first; s <= last; ++s) {
        if (!m_prepared[static_cast<std::size_t>(s)]) {
            return SECTOR_NOT_PREPARED_FOR_WRITE_OPERATION;
        }
    }
    m_unit.GetFlash().Program(flash, &m_ram[ram - kRamBase], count);
    std::fill(m_prepared.begin(), m_prepared.end(), false);
    Event event;
    event.type = "copied";
    event.Add("flash", flash)
        .Add("ram", ram)
        .Add("count", count)
        .Add("first", first)
        .Add("last", last);
    m_unit.Record(event);
    return CMD_SUCCESS;
}

uint8_t IspBootLoader::ReadMemory(uint32_t address) const {
    if (address < kRemappedVectorBytes) {
        return RemappedVectorByte(address);
    }
    if (address >= kRamBase) {
        return m_ram[address - kRamBase];
    }
    return m_unit.GetFlash().Bytes()[address];
}

int IspBootLoader::Compare(const std::vector<uint32_t>& args) {
    if (args.size() != 3) {
        return PARAM_ERROR;
    }
    if (m_unit.GetOptions().faults.codeProtected) {
        return CODE_READ_PROTECTION_ENABLED;
    }
    uint32_t a = args[0], b = args[1], count = args[2];
    if (a % 4 != 0 || b % 4 != 0) {
        return ADDR_ERROR;
    }
    if (count % 4 != 0) {
        return COUNT_ERROR;
    }
    auto mapped = [&](uint32_t address) {
        return InFlash(address, count) || InRam(address, count);
    };
    if (!mapped(a) || !mapped(b)) {
        return ADDR_NOT_MAPPED;
    }
    Event event;
    event.type = "compared";
    event.Add("first", a).Add("second", b).Add("count", count);
    for (uint32_t i = 0; i < count; ++i) {
        if (ReadMemory(a + i) != ReadMemory(b + i)) {
            // The reply names the offset of the first difference after the status.
            m_afterStatus = std::to_string(i) + "\r\n";
            event.Add("mismatch_at", i);
            m_unit.Record(event);
            return COMPARE_ERROR;
        }
    }
    m_unit.Record(event);
    DriftAfterCompare(InFlash(a, count) ? a : b, count);
    return CMD_SUCCESS;
}

// The flash-drift fault: once, after a compare that passed over flash, the byte in the
// middle of the compared range changes.
void IspBootLoader::DriftAfterCompare(uint32_t address, uint32_t count) {
    if (count == 0 || !InFlash(address, count) || !m_unit.TakeFlashDrift()) {
        return;
    }
    uint32_t at = address + count / 2;
    m_unit.GetFlash().Disturb(at);
    Event event;
    event.type = "fault";
    event.Add("fault", "flash-drift").Add("address", at);
    m_unit.Record(event);
}

int IspBootLoader::BlankCheck(const std::vector<uint32_t>& args) {
    if (args.size() != 2) {
        return PARAM_ERROR;
    }
    if (!ValidSectors(args[0], args[1])) {
        return INVALID_SECTOR;
    }
    uint32_t begin = m_part.SectorStart(args[0]);
    uint32_t end = m_part.SectorStart(args[1] + 1);
    for (uint32_t a = std::max(begin, kRemappedVectorBytes); a < end; a += 4) {
        uint32_t word = 0;
        for (int i = 3; i >= 0; --i) {
            word = word << 8 | m_unit.GetFlash().Bytes()[a + static_cast<uint32_t>(i)];
        }
        if (word != 0xFFFFFFFF) {
            m_afterStatus = std::to_string(a) + "\r\n" + std::to_string(word) + "\r\n";
            return SECTOR_NOT_BLANK;
        }
    }
    return CMD_SUCCESS;
}

}  // namespace sim
