#include "isp/IspProgrammer.h"

#include <algorithm>
#include <new>

#include "isp/IspContext.h"
#include "isp/IspDownload.h"
#include "isp/IspImageFile.h"
#include "isp/IspLineIo.h"
#include "isp/IspPlan.h"
#include "isp/IspTiming.h"

namespace {

// An image that no part of the catalog can hold is refused before the instrument is
// touched: nothing is switched over, erased or written.
Outcome RefuseImageBeyondEveryPart(IspContext& context) {
    const uint32_t largest = IspLargestFlashBytes();
    if (context.imageBase >= kIspRamImageBase || context.imageSize <= largest) {
        return Outcome::Success();
    }
    IspDebugPrint(
        context, 1, "Image of %lu bytes is larger than the flash of any part (%lu bytes)\n",
        static_cast<unsigned long>(context.imageSize), static_cast<unsigned long>(largest));
    return Outcome::TooLarge(0);
}

// The most an update of an image of imageSize bytes erases on any part of the catalog:
// the image's own sectors, the last of which it may fill by a byte only (64 KiB at most).
uint32_t ErasedBytesBound(uint32_t imageSize) {
    constexpr uint32_t kLargestSector = 64 * 1024;
    return std::min(IspLargestFlashBytes(), imageSize + kLargestSector);
}

// Switches the instrument over when asked to, opens the port at the boot loader's rate
// and pulses the reset lines; the port stays open for the caller.
Outcome ReachBootLoader(IspContext& context, int32_t resetBaud, int32_t ispBaud) {
    if (resetBaud != 0) {
        // Not checked: a port that does not open sends nothing, and the download then
        // finds no boot loader, or the port fails again below.
        context.baudRate = resetBaud;
        IspOpenPort(context);
        bool handedOver = IspEnterBootLoader(context);
        IspClosePort(context);
        context.baudRate = ispBaud;
        if (!handedOver) {
            IspDebugPrint(context, 1, "Cancelling firmware update\n");
            return Outcome::Cancelled();  // the instrument still runs its firmware
        }
    }
    if (IspOpenPort(context) != kIspOpenOk) {
        Outcome failed = Outcome::PortFailed(context.port.LastError());
        IspClosePort(context);
        return failed;
    }
    IspResetToIsp(context);
    IspPurge(context);
    return Outcome::Success();
}

Outcome ProgramFile(IspContext& context, int32_t resetBaud, int32_t ispBaud) {
    // The image is read before anything goes to the instrument, so that an image that
    // cannot be programmed never leaves a unit waiting in its boot loader for nothing.
    context.baudRate = ispBaud;
    IspDebugPrint(context, 2, "ZanferUpdate ISP programmer\n");
    if (Outcome loaded = IspLoadImage(context); !loaded.IsOk()) {
        return loaded;
    }
    if (Outcome refused = RefuseImageBeyondEveryPart(context); !refused.IsOk()) {
        return refused;
    }
    const uint32_t erased = ErasedBytesBound(context.imageSize);
    context.readBytes = (context.backup ? erased : 0) + (context.readBack ? erased : 0);
    if (Outcome reached = ReachBootLoader(context, resetBaud, ispBaud); !reached.IsOk()) {
        return reached;
    }
    Outcome outcome = IspDownload(context);
    IspClosePort(context);
    return outcome;
}

Outcome ReadFlash(IspContext& context, int32_t resetBaud, int32_t ispBaud, uint32_t size,
                  IspFlashImage& flash) {
    context.baudRate = ispBaud;
    IspDebugPrint(context, 2, "ZanferUpdate ISP flash reader\n");
    if (size > IspLargestFlashBytes()) {
        // Beyond every part: refused before the instrument is touched.
        return Outcome::TooLarge(0);
    }
    context.readBytes = size == 0 ? IspLargestFlashBytes() : size;
    if (Outcome reached = ReachBootLoader(context, resetBaud, ispBaud); !reached.IsOk()) {
        return reached;
    }
    Outcome outcome = IspReadDownload(context, size, flash);
    IspClosePort(context);
    return outcome;
}

// What every run's context starts with.
void PrepareContext(IspContext& context, const std::string& portPath,
                    const IspRunOptions& options) {
    context.trace = options.trace;
    context.trace.level = 0;
    context.trace.atLineStart = true;
    context.partIndex = 0;
    context.portPath = portPath;
    IspContextDefaults(context);
    context.lineMode = options.lineMode;
    context.noteSink = options.onLineModeNote;
    context.streamHint = options.streamHint;
}

}  // namespace

bool IspEnterBootLoader(IspContext& context) {
    // A cancel ends the waits early; the download that follows sees it and hands the
    // unit back with its Go.
    IspSend(context, "\r\nFLASHSHOWDISPLAY\r\n");
    IspPause(context, kIspBetweenSwitchOverCommands);
    if (IspWaitCancelled(context)) {
        return false;  // the instrument keeps running its firmware
    }
    IspSend(context, "\r\nFLASHSTARTUPDATE\r\n");
    IspDebugPrint(context, 2, "Ready Target\r\n");
    IspPause(context, kIspBootLoaderTakeOver);
    return true;
}

Outcome IspProgramFile(const std::string& portPath, int32_t resetBaud, int32_t ispBaud,
                       const std::string& hexFilePath, std::atomic<int32_t>& progress,
                       std::atomic<bool>& cancel, const IspRunOptions& options) {
    IspContext context(progress, cancel);
    PrepareContext(context, portPath, options);
    context.hexFilePath = hexFilePath;
    context.readBack = options.verify;
    context.backup = options.backup;
    Outcome outcome;
    try {
        outcome = ProgramFile(context, resetBaud, ispBaud);
    } catch (const std::bad_alloc&) {
        // The port and the image end with the context.
        outcome = Outcome::ImageFailed(kIspLoadOutOfMemory);
    }
    if (options.report != nullptr) {
        *options.report = context.report;
    }
    return outcome;
}

Outcome IspReadFlash(const std::string& portPath, int32_t resetBaud, int32_t ispBaud, uint32_t size,
                     IspFlashImage& flash, std::atomic<int32_t>& progress,
                     std::atomic<bool>& cancel, const IspRunOptions& options) {
    IspContext context(progress, cancel);
    PrepareContext(context, portPath, options);
    flash = {};
    Outcome outcome;
    try {
        outcome = ReadFlash(context, resetBaud, ispBaud, size, flash);
    } catch (const std::bad_alloc&) {
        outcome = Outcome::ImageFailed(kIspLoadOutOfMemory);
    }
    if (options.report != nullptr) {
        *options.report = context.report;
    }
    return outcome;
}
