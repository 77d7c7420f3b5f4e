#pragma once
// One programming run of the ISP programmer: its settings, the paths it works on, the
// flat image once loaded, the open port and the caller's progress and cancel values.
// A plain record; the line I/O, the HEX conversion and the download take it by
// reference. One context serves exactly one call of IspProgramFile.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "isp/IspPlan.h"
#include "isp/IspTrace.h"
#include "outcome/Outcome.h"
#include "platform/SerialDevice.h"

// What a run finds out on its way that the caller may want to show.
struct IspRunReport {
    // How long the link holds an answer's first byte back beyond its wire time (behind a
    // USB-serial bridge its latency timer), measured on the handshake's exchanges;
    // negative when not measured.
    double linkLatencyMs = -1;
    bool lowLatencyTaken = false;  // the driver took the port's low-latency request
    bool synchronized = false;     // a boot loader answered the synchronisation
    bool lineModeChosen = false;   // the data lines' mode was chosen: streamed tells it
    bool streamed = false;         // the data lines went streamed
    std::string lineModeNote;      // words for the user about the choice; empty: none
    // The image went through the instrument's resident boot loader, whose watchdog
    // restarts the unit: the whole seconds left until then as the run ended, never
    // negative. -1: the chip's own Go started the new code at once (or nothing was
    // programmed).
    int64_t restartInSeconds = -1;
};

// Where a stage's progress goes in the run's 0 to 100.
struct IspProgressSpan {
    int32_t from = 0;
    int32_t to = 100;
};

struct IspFlashImage;
// Receives what an update will erase, read before the first erase; a result that is not
// OK ends the run before anything is erased.
using IspBackupSink = std::function<Outcome(const IspFlashImage&)>;

// Where the words about the choice go as soon as it is made; empty: only the report.
using IspNoteSink = std::function<void(const std::string&)>;

struct IspContext {
    IspContext(std::atomic<int32_t>& progressValue, std::atomic<bool>& cancelFlag)
        : progress(progressValue), cancel(cancelFlag) {}
    IspContext(const IspContext&) = delete;
    IspContext& operator=(const IspContext&) = delete;

    uint8_t convertHex = 1;             // the image file is Intel HEX and is converted
    uint8_t controlLines = 0;           // IspResetToIsp pulses DTR and RTS
    std::string hexFilePath;            // the image file
    std::string portPath;               // device path of the port to the instrument
    uint8_t ignoreBootloaderReply = 0;  // a "Bootloader" probe reply counts as a failure
    uint8_t detectOnly = 0;             // end with success once the part is identified
    uint8_t wipeDevice = 0;             // erase every sector once before programming
    uint8_t verify = 1;                 // compare every copied block
    // Read the erased sectors back before the final Go and compare every byte with what
    // was meant to be written.
    bool readBack = false;
    // Called with the sectors the update will erase, read before the first erase; empty:
    // no backup.
    IspBackupSink backup;
    // Bytes the run reads on top of what it writes (a backup, a read-back, a read of the
    // flash), at most: the resident boot loader's watchdog allows for their time too.
    uint32_t readBytes = 0;
    // Where the writer's progress goes; the reads of the run take the rest.
    IspProgressSpan writeProgress;
    int32_t partIndex = 0;                // index of the identified part in LpcPartTable
    int32_t baudRate = 0;                 // baud rate of the next port open
    std::string oscillatorKHz = "12000";  // target clock in kHz, as decimal text
    // How the data lines go: each waits for its echo, or those of a checksum block go
    // out without waiting (every echo is still compared), or the run chooses from the
    // link it measures (IspChooseLineMode).
    IspLineMode lineMode = IspLineMode::StopAndWait;

    // The flat image: byte 0 stands for target address imageBase. The buffer holds
    // more than imageSize bytes: the download reads whole groups past the end, and
    // every byte that no record wrote is 0xFF (erased flash).
    std::vector<uint8_t> image;
    uint32_t imageSize = 0;
    uint32_t imageBase = 0;
    uint32_t startAddress = 0;

    platform::SerialDevice port;
    bool writeFailed = false;  // the last write did not go out whole within its bound
    // The earliest the echo of the last write can have come back whole: the line carries
    // it no faster than its baud rate, one character behind the write (IspWrite).
    std::chrono::steady_clock::time_point echoDueAt{};
    std::chrono::steady_clock::time_point writtenAt{};  // when the last write went out
    // When the first bytes of the last receive's answer came; the epoch when none came.
    std::chrono::steady_clock::time_point firstAnswerByteAt{};
    // A wait ends early when the caller cancels. Off while a cancelled write to the chip's
    // RAM is brought to its end, so that its last answers are still awaited.
    bool cancelEndsWaits = true;

    IspTrace trace;       // this run's debug output
    IspRunReport report;  // what the run found out, for the caller
    IspNoteSink noteSink;
    std::string streamHint;  // the front end's words on asking for a stream (IspLineModeNote)

    std::atomic<int32_t>& progress;  // owned by the caller
    std::atomic<bool>& cancel;       // owned by the caller
};

// Sets the flags and the oscillator frequency to their initial values.
void IspContextDefaults(IspContext& context);
