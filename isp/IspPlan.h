#pragma once
// The arithmetic of the download, apart from its exchanges: how a data line is
// uuencoded, how big a write and a copy are, which sectors are programmed in which
// order, and how long the resident boot loader's watchdog must wait. Pure functions, so
// each is checked by a table of cases.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/SerialDevice.h"

// Data bytes per uuencoded line, and lines per group: every write is a whole number of
// groups.
inline constexpr uint32_t kIspLineBytes = 45;
inline constexpr uint32_t kIspGroupBytes = 4 * kIspLineBytes;
// The chip's boot loader takes a checksum after every 20 data lines and at the end of
// each write.
inline constexpr uint32_t kIspLinesPerChecksum = 20;
// An 8N1 character on the wire: a start bit, eight data bits and a stop bit.
inline constexpr int32_t kIspBitsPerCharacter = 10;

// One data line for the chip's boot loader: "M" (the length character for 45 bytes),
// 60 characters of the uuencode alphabet (value 0 is the grave accent, 1 to 63 are
// value + 32), then CR LF. Adds the 45 bytes, each 0 to 255, to blockSum.
std::string IspUuencodeLine(const uint8_t* bytes, uint32_t& blockSum);

// The progress shown after a data line: the percentage of the image's imageSize bytes
// sent when bytesNotSent remain (negative once more lines went out than the image
// fills), rounded down and capped at 100, since the rounded-up writes send more.
int32_t IspProgressPercent(uint32_t imageSize, int64_t bytesNotSent);

// The bytes a write sends for a block: rounded up to whole groups of 180.
uint32_t IspWriteSize(uint32_t blockSize);
// The chip copies RAM to flash in 512, 1024, 4096 or 8192 bytes only: 512 for a write
// below 512 bytes, else the smallest of 1024, 4096, 8192 above a sector's byte count
// (8192 for 4096 and more), never above the part's largest copy.
uint32_t IspCopySize(uint32_t writeSize, uint32_t sectorBytes, uint32_t maxCopySize);

// One sector of the programming order: where it starts in the image and how many image
// bytes it takes.
struct IspSectorStep {
    uint32_t sector = 0;
    uint32_t offset = 0;
    uint32_t bytes = 0;
    bool operator==(const IspSectorStep&) const = default;
};
// The order in which the image's sectors are programmed: an image that fits in sector 0
// is written there alone; a larger one goes to sectors 1 upward, to the sector that
// holds its last byte, and then to sector 0, which holds the vector checksum and is
// therefore written last. Empty when the sectors cannot hold the image.
std::vector<IspSectorStep> IspProgramOrder(const uint32_t* sectorSizes, uint32_t sectorCount,
                                           uint32_t imageSize);

// The most flash bytes that any part of the catalog lets the download program.
uint32_t IspLargestFlashBytes();

// Why the Go that ends a run could not start the code at this start address (an image's
// type 05 record), in words after "its start address 0x...": empty when it can. The Go
// runs ARM code, so the address lies on a word boundary, and in the flash or the on-chip
// RAM of a part of the catalog. The boot loader would refuse any other after the whole
// image was written, and the unit would stay in its boot loader.
std::string IspStartAddressProblem(uint32_t startAddress);

// The characters a read of memory of size bytes puts on the wire from the chip: its
// uuencoded data lines and the sum after every 20 lines and after the last, nothing
// else; the least any read of them can take.
uint64_t IspReadWireCharacters(uint32_t size);
// The seconds a read of size bytes at baud takes, with the echoes and commands around
// its data (a tenth more than its own characters), rounded up.
int64_t IspReadSeconds(uint32_t size, int32_t baud);

// The resident boot loader's watchdog time in whole seconds for an image of imageSize
// bytes at baud: about 17 characters on the wire per 10 image bytes (uuencoding, line
// ends and echo), ten bits each, and ten seconds to spare.
int64_t IspWatchdogSeconds(uint32_t imageSize, int32_t baud);
// The count the watchdog is given: it counts the oscillator (kHz, as decimal text)
// divided by 16.
int64_t IspWatchdogCount(const std::string& oscillatorKHz, int64_t seconds);

// Whether the data lines may be streamed (each written without waiting for the echo of
// the one before) at baud, with the chip still taking every character. The boot loader
// reads a line as it comes, but at each line end it stops to decode and store the line;
// the next line's characters then wait in its UART's 16-byte receive FIFO, and one that
// completes while the FIFO is full is lost. Streaming is kept to rates at which the most
// that work is taken to last (2 ms) brings no more characters than the FIFO holds less
// a reserve: up to 57600 baud. Above, the lines go stop-and-wait: the pause that
// streaming would need after each line end cannot be placed on the wire from the host,
// whose writes wait in the USB-serial bridge's transmit buffer and leave it when the
// bridge sends them.
bool IspStreamKeepsWithinChipFifo(int32_t baud);

// How the data lines go: each waiting for its echo, streamed, or chosen by the run from
// the line it measures.
enum class IspLineMode : uint8_t { StopAndWait, Streamed, Auto };

// The exchanges of one download after its handshake, counted from the writer's plan:
// each waits for an answer that the chip sends back one character after the first
// character of the exchange reached it (the echo), so only the answer's length and
// the exchanges' order matter. Commands are kept by the length of their answers.
struct IspTransferShape {
    struct Commands {
        uint32_t count = 0;
        uint32_t answerBytes = 0;  // the command's echo and its status line
    };
    uint32_t dataLines = 0;
    // The checksum groups: 20 data lines each, but the last of a write may hold fewer.
    // Streamed, each group goes out whole and waits for its whole answer.
    uint32_t groups = 0;
    std::vector<Commands> commands;
};
// The shape of writing imageSize bytes into the sectors (sizes, count; blocks of at most
// maxCopySize) as the writer does: sector 0 erased first, then each sector prepared and
// erased (once for all when wiping), each block written to RAM in groups, prepared,
// copied and compared (when verifying). An image in RAM (ramOnly) is only written.
struct IspTransferPlan {
    const uint32_t* sectorSizes = nullptr;
    uint32_t sectorCount = 0;
    uint32_t maxCopySize = 0;
    bool ramOnly = false;
    bool wipe = false;
    bool verify = true;
};
IspTransferShape IspShapeOfTransfer(const IspTransferPlan& plan, uint32_t imageSize);
// The shape on the catalog's usual part (LPC2148: 8 x 4 KiB, 14 x 32 KiB, 5 x 4 KiB),
// written as a download does by default.
IspTransferShape IspShapeOnUsualPart(uint32_t imageSize);

// How the link holds the chip's answers back on their way to the host, as the handshake
// measured it. Behind a USB-serial bridge (packets) the bytes wait in a packet of 62
// until it is full or holdMs after its first byte came; a network serial server sends an
// answer's last byte about holdMs after it left the chip, whatever the answer's length.
struct IspLinkHold {
    double holdMs = 0;
    bool packets = true;
};
// How long the last of count answer bytes, leaving the chip one character time apart at
// baud, reaches the host after it left the chip.
double IspLastByteHeldMs(const IspLinkHold& link, uint32_t count, int32_t baud);

// How long the transfer takes at baud on that link, from the end of the handshake.
struct IspTransferForecast {
    double wireSeconds = 0;         // the data lines alone on the wire
    double stopAndWaitSeconds = 0;  // every line, checksum and command waits its answer
    double streamedSeconds = 0;     // each checksum group goes whole; commands wait
};
IspTransferForecast IspForecastTransfer(const IspTransferShape& shape, int32_t baud,
                                        const IspLinkHold& link);

// Why the data lines go the way they do.
enum class IspLineModeReason : uint8_t {
    Asked,             // the caller asked for this mode
    ChipFifoTooSmall,  // a stream was asked for, but at this rate the chip's FIFO cannot take it
    OutlastsWatchdog,  // stop-and-wait would outlast the resident boot loader's watchdog
    SlowLink,          // stop-and-wait, on a link that makes it much slower than a stream
    Quick,             // stop-and-wait, which the link keeps close to a stream
};
struct IspLineModeChoice {
    bool stream = false;
    IspLineModeReason reason = IspLineModeReason::Asked;
    IspTransferForecast forecast;
};
// The choice for a run. watchdogSeconds: the resident boot loader's watchdog that the run
// armed, 0 when none. A stream is chosen (in Auto) only where the chip's FIFO takes it, and
// where stop-and-wait is forecast to take more than kIspWatchdogShare of the watchdog's
// time; the rest of that time is left to the chip's erases and a busy host.
IspLineModeChoice IspChooseLineMode(IspLineMode asked, const IspTransferShape& shape, int32_t baud,
                                    const IspLinkHold& link, int64_t watchdogSeconds);
// The share of a resident boot loader's watchdog time that a stop-and-wait transfer may be
// forecast to fill: the forecast counts the exchanges on the wire and the link, not the
// chip's own erase and program times (an erase takes some 400 ms on the LPC2000, and an
// image may span 27 sectors), nor the host's turnaround at each exchange, with which a
// heavily loaded PC has been seen to stretch a paced stop-and-wait run some 10 % past it.
inline constexpr double kIspWatchdogShare = 0.8;
// A link that makes stop-and-wait take this much longer than a stream is worth telling
// the user about (a USB-serial adapter's latency timer left at 16 ms makes it about 2).
inline constexpr double kIspSlowLinkRatio = 1.3;

// What the system tells about the port, for the words: no words of its own.
struct IspPortFacts {
    bool networkPort = false;  // a network serial server carries the port
    // The driver took the low-latency request (SerialDevice::SetLowLatency).
    bool lowLatencyTaken = false;
    platform::LatencyTimerControl control = platform::LatencyTimerControl::LowLatencyRequest;
};
// The words a user reads about the choice, once per run; empty when there is nothing to
// say (the mode asked for, or a quick link). On a slow link they say what holds the
// replies back and what can be done about it, ending with the front end's own words on
// how to ask for a stream (streamHint, e.g. the option that does it; may be empty).
std::string IspLineModeNote(const IspLineModeChoice& choice, double linkLatencyMs,
                            int64_t watchdogSeconds, const IspPortFacts& port = {},
                            const std::string& streamHint = {});
