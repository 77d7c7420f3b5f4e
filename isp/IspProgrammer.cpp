#include "isp/IspProgrammer.h"

#include <new>
#include <thread>

#include "isp/IspContext.h"
#include "isp/IspDownload.h"
#include "isp/IspHex.h"
#include "isp/IspLineIo.h"
#include "isp/IspTiming.h"

namespace {

Outcome ProgramFile(IspContext& context, int32_t resetBaud, int32_t ispBaud) {
    if (resetBaud != 0) {
        // Not checked: a port that does not open sends nothing, and the download then
        // finds no boot loader, or the port fails again below.
        context.baudRate = resetBaud;
        IspOpenPort(context);
        IspEnterBootLoader(context);
        IspClosePort(context);
    }
    context.baudRate = ispBaud;
    IspDebugPrint(context, 2, "ZanferUpdate ISP programmer\n");
    if (Outcome loaded = IspLoadImage(context); !loaded.IsOk()) {
        return loaded;
    }
    if (IspOpenPort(context) != kIspOpenOk) {
        Outcome failed = Outcome::PortFailed(context.port.LastError());
        IspClosePort(context);
        return failed;
    }
    IspResetToIsp(context);
    IspPurge(context);
    Outcome outcome = IspDownload(context);
    IspClosePort(context);
    return outcome;
}

}  // namespace

void IspEnterBootLoader(IspContext& context) {
    IspSend(context, "\r\nFLASHSHOWDISPLAY\r\n");
    std::this_thread::sleep_for(kIspBetweenSwitchOverCommands);
    IspSend(context, "\r\nFLASHSTARTUPDATE\r\n");
    IspDebugPrint(context, 2, "Ready Target\r\n");
    std::this_thread::sleep_for(kIspBootLoaderTakeOver);
}

Outcome IspProgramFile(const std::string& portPath, int32_t resetBaud, int32_t ispBaud,
                       const std::string& hexFilePath, std::atomic<int32_t>& progress,
                       std::atomic<bool>& cancel, const IspRunOptions& options) {
    IspContext context(progress, cancel);
    context.trace = options.trace;
    context.trace.level = 0;
    context.trace.atLineStart = true;
    context.partIndex = 0;
    context.hexFilePath = hexFilePath;
    context.portPath = portPath;
    IspContextDefaults(context);
    context.streamData = options.streamData ? 1 : 0;
    try {
        return ProgramFile(context, resetBaud, ispBaud);
    } catch (const std::bad_alloc&) {
        // The port and the image end with the context.
        return Outcome::ImageFailed(kIspLoadOutOfMemory);
    }
}
