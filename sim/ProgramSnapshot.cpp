/*
 * Records which flash sectors hold data and the CRC of each, compares that record with flash
 * later, and keeps it in a text file. Take and Intact use the same sector CRC, so the record
 * matches as long as the bytes do. ToText and FromText are a pair: what one writes, the other must
 * accept. The save and load functions add file access and error messages around them.
 */
#include "sim/ProgramSnapshot.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <system_error>

#include "platform/DataFile.h"
#include "platform/FileIo.h"
#include "sim/Crc32.h"

namespace sim {
namespace {

constexpr uint8_t kErased = 0xFF;
constexpr const char* kHeader = "zanfer-sim program 1";
constexpr std::size_t kCrcHexDigits = 8;
// No LPC2000 part has more than a few dozen sectors.
constexpr std::size_t kMaxSectorDigits = 3;

// The range ends where the next sector starts, which also works for the last sector because
// SectorStart accepts the sector count. The flash vector must reach at least that far.
bool SectorBlank(const ChipPart& part, const std::vector<uint8_t>& flash, std::size_t sector) {
    auto begin = flash.begin() + part.SectorStart(sector);
    auto end = flash.begin() + part.SectorStart(sector + 1);
    return std::all_of(begin, end, [](uint8_t b) { return b == kErased; });
}

uint32_t SectorCrc(const ChipPart& part, const std::vector<uint8_t>& flash, std::size_t sector) {
    uint32_t start = part.SectorStart(sector);
    return Crc32(flash.data() + start, part.SectorStart(sector + 1) - start);
}

// "<sector> 0x<8 hex digits>"
bool ParseSectorLine(const std::string& line, uint32_t& index, uint32_t& crc) {
    std::size_t space = line.find(' ');
    if (space == std::string::npos) {
        return false;
    }
    std::string number = line.substr(0, space);
    std::string hex = line.substr(space + 1);
    // Length and digits are checked before std::stoul runs, so it cannot throw: the index is at
    // most 999 and the CRC fits 32 bits. "12 0x0000ABCD" gives 12 and 0xABCD; a sign, a second
    // space or a trailing carriage return is refused.
    if (number.empty() || number.size() > kMaxSectorDigits ||
        number.find_first_not_of("0123456789") != std::string::npos ||
        hex.size() != 2 + kCrcHexDigits || hex.compare(0, 2, "0x") != 0 ||
        hex.find_first_not_of("0123456789abcdefABCDEF", 2) != std::string::npos) {
        return false;
    }
    index = static_cast<uint32_t>(std::stoul(number));
    crc = static_cast<uint32_t>(std::stoul(hex.substr(2), nullptr, 16));
    return true;
}

}  // namespace

// Goes through the sectors in ascending order, which FromText later insists on.
ProgramSnapshot ProgramSnapshot::Take(const ChipPart& part, const std::vector<uint8_t>& flash) {
    ProgramSnapshot snapshot;
    for (std::size_t s = 0; s < part.sectorSizes.size(); ++s) {
        if (!SectorBlank(part, flash, s)) {
            snapshot.m_sectors.push_back({static_cast<uint32_t>(s), SectorCrc(part, flash, s)});
        }
    }
    return snapshot;
}

// Looks only at recorded sectors and uses their stored numbers to index the layout, so the part
// must have at least as many sectors as the record refers to.
bool ProgramSnapshot::Intact(const ChipPart& part, const std::vector<uint8_t>& flash) const {
    return std::all_of(m_sectors.begin(), m_sectors.end(), [&](const Sector& sector) {
        return SectorCrc(part, flash, sector.index) == sector.crc;
    });
}

std::string ProgramSnapshot::ToText() const {
    std::string text = std::string(kHeader) + "\n";
    for (const Sector& sector : m_sectors) {
        // The longest possible line, with ten digits for the index, needs 23 bytes including its
        // terminator.
        char line[32];
        std::snprintf(line, sizeof line, "%u 0x%08X\n", sector.index, sector.crc);
        text += line;
    }
    return text;
}

// Builds the result aside and moves it to out at the end, so a refused text leaves out as it was.
// The header alone is valid and gives an empty record.
bool ProgramSnapshot::FromText(const std::string& text, std::size_t sectorCount,
                               ProgramSnapshot& out) {
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != kHeader) {
        return false;
    }
    ProgramSnapshot snapshot;
    while (std::getline(in, line)) {
        Sector sector;
        // The bound on the index keeps later SectorStart calls inside the part's list.
        if (!ParseSectorLine(line, sector.index, sector.crc) || sector.index >= sectorCount) {
            return false;
        }
        if (!snapshot.m_sectors.empty() && snapshot.m_sectors.back().index >= sector.index) {
            return false;  // each sector once, ascending
        }
        snapshot.m_sectors.push_back(sector);
    }
    out = std::move(snapshot);
    return true;
}

bool SaveProgramSnapshot(const std::string& path, const ProgramSnapshot& snapshot,
                         std::string& error) {
    int code = 0;
    if (!platform::ReplaceFile(path, snapshot.ToText(), code)) {
        error = "cannot write " + path + ": " + std::strerror(code);
        return false;
    }
    return true;
}

// Missing leaves error and snapshot untouched, so a caller can tell an absent record from a
// damaged one; Unreadable comes with a message in error. Text that fails to parse counts as
// unreadable too.
SnapshotFile LoadProgramSnapshot(const std::string& path, std::size_t sectorCount,
                                 ProgramSnapshot& snapshot, std::string& error) {
    std::string text;
    std::error_code readError;
    if (!platform::ReadWholeFile(path, text, readError)) {
        // No record yet: the path, or a folder on its way, is not there.
        if (readError == std::errc::no_such_file_or_directory ||
            readError == std::errc::not_a_directory) {
            return SnapshotFile::Missing;
        }
        error = "cannot read " + path + ": " + readError.message();
        return SnapshotFile::Unreadable;
    }
    if (!ProgramSnapshot::FromText(text, sectorCount, snapshot)) {
        error = path + " is not a program record of this part (remove it to take the flash " +
                "as it is)";
        return SnapshotFile::Unreadable;
    }
    return SnapshotFile::Loaded;
}

}  // namespace sim
