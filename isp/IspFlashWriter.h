#pragma once
// The second part of a download: the image written sector by sector through the chip's
// RAM (prepare, erase, write in uuencoded lines with their checksums, copy, compare),
// sector 0 erased first and written last, stop-and-wait or streamed, and a cancel in
// the middle of a write brought to the write's end before the Go.

#include <cstdint>
#include <string>

#include "isp/IspLineIo.h"
#include "isp/IspPlan.h"
#include "isp/IspSession.h"
#include "outcome/Outcome.h"

// Where the image goes: the part's flash sectors, or for an image in RAM one "sector" of
// the chip's RAM above the boot loader's own.
struct IspSectorPlan {
    uint32_t count = 0;
    uint32_t maxCopySize = 0;
    const uint32_t* sizes = nullptr;
    bool ram = false;
};

// The boot loader uses RAM below 0x40000200 itself; an image in RAM therefore starts
// 512 bytes into its buffer.
inline constexpr uint32_t kIspRamImageSkip = 512;
// The chip's boot loader keeps flash bytes 0 to 63 out of every compare (its vectors
// are remapped).
inline constexpr uint32_t kIspUncomparedBytes = 64;

class IspFlashWriter {
public:
    IspFlashWriter(IspSession& session, const IspSectorPlan& plan, bool streaming);

    // Programs every sector of the image in its order; success leaves the Go to the
    // caller. Writes context.progress after every data line.
    Outcome Run();

private:
    Outcome Wipe();
    Outcome InvalidateVectors();
    Outcome PrepareAndErase(uint32_t sector);
    bool Erase(long first, long last);
    Outcome SendSector(uint32_t sector, uint32_t sectorOffset, uint32_t sectorBytes);
    bool WriteToRam(uint32_t byteCount);
    Outcome CopyAndCompare(uint32_t sector, uint32_t flashAddress, uint32_t copySize);
    Outcome SendBlock(uint32_t start, uint32_t byteCount);
    void LineBytes(uint32_t imageOffset, uint8_t (&bytes)[kIspLineBytes]) const;
    Outcome SendLine(uint32_t imageOffset);
    Outcome StreamLine(uint32_t imageOffset);
    Outcome EndStreamedBlock(IspStep step);
    void AwaitStream();
    void BeginFinishingForCancel();
    bool FinishingUnitSilent() const;
    bool CutByCancel(const std::string& expected) const;
    bool CompleteCutReply(const std::string& expected, int linesWanted);
    std::string ChecksumText() const;
    bool ExchangeChecksum();
    Outcome ChecksumRefused(IspStep step);
    void UpdateProgress();
    uint32_t PlanKiB() const;

    IspSession& m_session;
    IspContext& m_context;
    const IspSectorPlan& m_plan;
    bool m_streaming;
    uint32_t m_blockSum = 0;
    uint32_t m_lineCount = 0;
    int64_t m_bytesNotSent;
    IspEchoCheck m_echo;  // the streamed checksum block in progress
};
