#pragma once
// The LPC2000 microcontroller's ISP boot loader: synchronisation on "?", the
// confirmation and oscillator exchanges, then text commands that it echoes and answers
// with a status code; data reaches its RAM as uuencoded lines with a checksum after
// every 20 lines, and copy, erase and prepare work on the flash sectors of the part.
// Served: U, A, B (accepted, the rate is not changed), W, R, P, E, C, M, I, G, J, K.
// Other letters are answered INVALID_COMMAND. The line protocol and the commands'
// dispatch are in IspBootLoader.cpp, the commands on flash and RAM in
// IspBootLoaderMemory.cpp, the write to RAM with its data lines in
// IspBootLoaderTransfer.cpp, the read of memory with its data lines in
// IspBootLoaderRead.cpp.

#include <cstdint>
#include <string>
#include <vector>

#include "sim/PartCatalog.h"
#include "sim/Unit.h"

namespace sim {

// Status codes of the boot loader's replies.
enum IspStatus : int {
    CMD_SUCCESS = 0,
    INVALID_COMMAND = 1,
    SRC_ADDR_ERROR = 2,
    DST_ADDR_ERROR = 3,
    SRC_ADDR_NOT_MAPPED = 4,
    DST_ADDR_NOT_MAPPED = 5,
    COUNT_ERROR = 6,
    INVALID_SECTOR = 7,
    SECTOR_NOT_BLANK = 8,
    SECTOR_NOT_PREPARED_FOR_WRITE_OPERATION = 9,
    COMPARE_ERROR = 10,
    BUSY = 11,
    PARAM_ERROR = 12,
    ADDR_ERROR = 13,
    ADDR_NOT_MAPPED = 14,
    CMD_LOCKED = 15,
    INVALID_CODE = 16,
    INVALID_BAUD_RATE = 17,
    INVALID_STOP_BIT = 18,
    CODE_READ_PROTECTION_ENABLED = 19,
};

// Where the chip's RAM lies in its address space.
constexpr uint32_t kRamBase = 0x40000000;
// RAM below this is the boot loader's own; writes must stay above it.
constexpr uint32_t kRamUserBase = 0x40000200;
// Data, written or read, travels as uuencoded lines of at most 45 bytes, with the sum of
// the raw bytes after every 20 lines and after the last.
constexpr uint32_t kUuLineBytes = 45;
constexpr uint32_t kUuLinesPerSum = 20;

class IspBootLoader : public Personality {
public:
    IspBootLoader(Unit& unit, const ChipPart& part);
    void OnByte(unsigned char byte) override;

private:
    enum class Stage {
        AwaitSync,
        AwaitConfirm,
        AwaitOscillator,
        Commands,
        Data,
        Checksum,
        ReadAcknowledge,  // a read's group and its sum went out: OK or RESEND is awaited
    };

    void Echo(unsigned char byte);
    void OnLine(const std::string& line);
    void OnConfirm(const std::string& line);
    void OnOscillator(const std::string& line);
    void OnCommand(const std::string& line);
    void OnDataLine(const std::string& line);
    void OnChecksum(const std::string& line);

    // Each command returns its status; a command with more to say sends it itself after
    // the status line (see m_afterStatus).
    int Execute(char letter, const std::vector<uint32_t>& args);
    int Unlock(const std::vector<uint32_t>& args);
    int Prepare(const std::vector<uint32_t>& args);
    int Erase(const std::vector<uint32_t>& args);
    int WriteToRam(const std::vector<uint32_t>& args);
    int ReadMemoryCommand(const std::vector<uint32_t>& args);
    std::string ReadGroup();
    void OnReadAcknowledge(const std::string& line);
    void DriftAfterCompare(uint32_t address, uint32_t count);
    int Copy(const std::vector<uint32_t>& args);
    int Compare(const std::vector<uint32_t>& args);
    int BlankCheck(const std::vector<uint32_t>& args);
    int Go(const std::string& line);
    void StartCode();
    int SetBaud(const std::vector<uint32_t>& args);
    int SetEcho(const std::vector<uint32_t>& args);

    static bool IsDecimal(const std::string& text);
    bool ValidSectors(uint32_t first, uint32_t last) const;
    bool InFlash(uint32_t address, uint32_t count) const;
    bool InRam(uint32_t address, uint32_t count) const;
    uint8_t ReadMemory(uint32_t address) const;
    void Status(int status);
    void EndTransfer();

    Unit& m_unit;
    const ChipPart& m_part;
    Stage m_stage = Stage::AwaitSync;
    std::string m_line;
    bool m_echo = true;
    bool m_unlocked = false;
    std::vector<bool> m_prepared;
    std::vector<uint8_t> m_ram;
    std::string m_afterStatus;  // lines that follow the status line of a command
    bool m_going = false;       // a Go was accepted: the code starts after the reply
    uint32_t m_goAddress = 0;

    // The write to RAM in progress.
    uint32_t m_writeAddress = 0;
    uint32_t m_writeRemaining = 0;
    uint32_t m_blockAddress = 0;
    uint32_t m_blockRemaining = 0;
    uint32_t m_blockSum = 0;
    int m_blockLines = 0;
    bool m_blockBad = false;
    long m_transferLines = 0;
    uint32_t m_transferStart = 0;
    uint32_t m_transferCount = 0;
    // The read of memory in progress: the group being sent starts at m_readGroupAddress;
    // m_readRemaining bytes follow it, the group's own among them.
    uint32_t m_readGroupAddress = 0;
    uint32_t m_readRemaining = 0;
    uint32_t m_readGroupBytes = 0;
    // Number of the data line being received (for the corrupted echo fault); 0: none.
    long m_dataLineNumber = 0;
    std::size_t m_linePosition = 0;
};

}  // namespace sim
