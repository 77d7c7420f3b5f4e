#include "sim/Flash.h"

#include <algorithm>
#include <cstring>

namespace sim {
namespace {

constexpr uint8_t kErased = 0xFF;
constexpr std::size_t kVectorWords = 8;
constexpr std::size_t kChecksumWordOffset = 20;  // the reserved vector, 0x14
constexpr std::size_t kMarkerOffset = 0x40;
// "LDR PC, [PC, #24]": every ARM7 vector loads its handler address from the pool.
constexpr uint32_t kLoadPcInstruction = 0xE59FF018;
// The factory firmware's size: a real build fills several sectors, so that an update
// stopped half way leaves old code beside new.
constexpr uint32_t kFactoryProgramBytes = 64 * 1024;
constexpr const char* kProgramSnapshotSuffix = ".program";

// A stand-in for a byte of compiled code at an offset (MurmurHash3's finaliser of the
// offset): never the erased value, and never 'Z', so that no "ZVER=" but the marker's
// can turn up in the factory program.
uint8_t FactoryCodeByte(uint32_t offset) {
    uint32_t x = offset;
    x ^= x >> 16;
    x *= 0x85EBCA6Bu;
    x ^= x >> 13;
    x *= 0xC2B2AE35u;
    x ^= x >> 16;
    auto byte = static_cast<uint8_t>(x);
    return byte == kErased || byte == 'Z' ? static_cast<uint8_t>(byte ^ 1) : byte;
}

uint32_t ReadWord(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void WriteWord(uint8_t* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

}  // namespace

uint32_t VectorSum(const uint8_t* data) {
    uint32_t sum = 0;
    for (std::size_t i = 0; i < kVectorWords; ++i) {
        sum += ReadWord(data + 4 * i);
    }
    return sum;
}

std::string ProgramSnapshotPath(const std::string& flashPath) {
    return flashPath + kProgramSnapshotSuffix;
}

std::vector<uint8_t> FactoryImage(uint32_t size, const std::string& version, int build) {
    std::vector<uint8_t> image(size, kErased);
    std::string marker = "ZVER=" + version + ";ZBUILD=" + std::to_string(build) + ";";
    if (size < kMarkerOffset + marker.size()) {
        return image;
    }
    for (uint32_t offset = 0; offset < std::min(size, kFactoryProgramBytes); ++offset) {
        image[offset] = FactoryCodeByte(offset);
    }
    for (std::size_t i = 0; i < kVectorWords; ++i) {
        WriteWord(&image[4 * i], kLoadPcInstruction);
    }
    WriteWord(&image[kChecksumWordOffset], 0);
    WriteWord(&image[kChecksumWordOffset], 0u - VectorSum(image.data()));
    std::memcpy(&image[kMarkerOffset], marker.data(), marker.size());
    return image;
}

Flash::Flash(const ChipPart& part) : m_part(part), m_bytes(part.ProgrammableSize(), kErased) {}

bool Flash::Open(const std::string& path, const std::vector<uint8_t>& initial, std::string& error) {
    if (initial.size() == m_bytes.size()) {
        m_bytes = initial;
    }
    if (path.empty()) {
        m_program = CurrentProgram();
        return true;
    }
    m_programPath = ProgramSnapshotPath(path);
    bool created = false;
    if (!m_file.OpenOrCreate(path, created)) {
        error = "cannot open flash file " + path + ": " + std::strerror(m_file.LastError());
        return false;
    }
    if (created) {
        return WriteWholeFile(path, error) && AdoptProgram(error);
    }
    return ReadWholeFile(path, error) && LoadProgram(error);
}

bool Flash::WriteWholeFile(const std::string& path, std::string& error) {
    if (!m_file.WriteAt(0, m_bytes.data(), m_bytes.size())) {
        error = "cannot write flash file " + path + ": " + std::strerror(m_file.LastError());
        return false;
    }
    return true;
}

bool Flash::ReadWholeFile(const std::string& path, std::string& error) {
    uint64_t size = 0;
    if (!m_file.Size(size) || size != m_bytes.size()) {
        error = "flash file " + path + " does not hold " + std::to_string(m_bytes.size()) +
                " bytes (the programmable flash of LPC" + std::to_string(m_part.partNumber) + ")";
        return false;
    }
    if (!m_file.ReadAt(0, m_bytes.data(), m_bytes.size())) {
        error = "cannot read flash file " + path + ": " + std::strerror(m_file.LastError());
        return false;
    }
    return true;
}

bool Flash::LoadProgram(std::string& error) {
    switch (LoadProgramSnapshot(m_programPath, m_part.sectorSizes.size(), m_program, error)) {
        case SnapshotFile::Loaded:
            return true;
        case SnapshotFile::Missing:
            return AdoptProgram(error);
        case SnapshotFile::Unreadable:
            break;
    }
    return false;
}

// Flash with no record of its program (new, or made without this simulator): what it
// holds is taken as the program its vectors were written for.
bool Flash::AdoptProgram(std::string& error) {
    m_program = CurrentProgram();
    return SaveProgramSnapshot(m_programPath, m_program, error);
}

ProgramSnapshot Flash::CurrentProgram() const {
    return VectorsValid() ? ProgramSnapshot::Take(m_part, m_bytes) : ProgramSnapshot{};
}

// A write failure here goes unreported, as for the flash bytes themselves: the unit
// serves on with what it knows, and only a later restart would see the old file.
void Flash::SetProgram(ProgramSnapshot program) {
    if (program == m_program) {
        return;
    }
    m_program = std::move(program);
    std::string ignored;
    if (!m_programPath.empty()) {
        SaveProgramSnapshot(m_programPath, m_program, ignored);
    }
}

void Flash::Program(uint32_t offset, const uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        m_bytes[offset + i] &= data[i];
    }
    Persist(offset, size);
    // Sector 0, the vectors' sector, was written: valid vectors now start the code that
    // flash holds at this moment.
    if (m_part.SectorOf(offset) == 0) {
        SetProgram(CurrentProgram());
    }
}

void Flash::EraseSectors(int first, int last) {
    uint32_t begin = m_part.SectorStart(static_cast<std::size_t>(first));
    uint32_t end = m_part.SectorStart(static_cast<std::size_t>(last) + 1);
    std::fill(m_bytes.begin() + begin, m_bytes.begin() + end, kErased);
    Persist(begin, end - begin);
    // Without its vectors the chip starts nothing, whatever the other sectors hold.
    if (first == 0) {
        SetProgram(CurrentProgram());
    }
}

void Flash::Disturb(uint32_t offset) {
    m_bytes[offset] ^= 0x01;
    Persist(offset, 1);
}

FlashProgram Flash::Examine() const {
    if (!VectorsValid()) {
        return FlashProgram::None;
    }
    if (ReadWord(m_bytes.data()) == 0xFFFFFFFFu) {
        return FlashProgram::ResetVectorErased;
    }
    return m_program.Intact(m_part, m_bytes) ? FlashProgram::Intact : FlashProgram::Changed;
}

bool Flash::VectorsValid() const {
    return m_bytes.size() >= 4 * kVectorWords && VectorSum(m_bytes.data()) == 0;
}

bool Flash::FindMarker(std::string& version, int& build) const {
    static const std::string kVer = "ZVER=";
    static const std::string kBuild = ";ZBUILD=";
    auto at = std::search(m_bytes.begin(), m_bytes.end(), kVer.begin(), kVer.end());
    while (at != m_bytes.end()) {
        auto textStart = at + static_cast<long>(kVer.size());
        auto semicolon = std::find(textStart, std::min(textStart + 64, m_bytes.end()), ';');
        bool buildFollows = m_bytes.end() - semicolon >= static_cast<long>(kBuild.size()) &&
                            std::equal(kBuild.begin(), kBuild.end(), semicolon);
        if (buildFollows) {
            auto digits = semicolon + static_cast<long>(kBuild.size());
            auto digitsEnd = digits;
            int value = 0;
            while (digitsEnd != m_bytes.end() && *digitsEnd >= '0' && *digitsEnd <= '9' &&
                   digitsEnd - digits < 9) {
                value = value * 10 + (*digitsEnd - '0');
                ++digitsEnd;
            }
            if (digitsEnd != digits && digitsEnd != m_bytes.end() && *digitsEnd == ';') {
                version.assign(textStart, semicolon);
                build = value;
                return true;
            }
        }
        at = std::search(at + 1, m_bytes.end(), kVer.begin(), kVer.end());
    }
    return false;
}

void Flash::Persist(uint32_t offset, std::size_t size) {
    if (m_file.IsOpen()) {
        m_file.WriteAt(offset, m_bytes.data() + offset, size);
    }
}

}  // namespace sim
