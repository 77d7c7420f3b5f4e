#include "app/cli/CliApp.h"

#include <cstdio>

#include "app/cli/CliOptions.h"
#include "app/cli/Console.h"
#include "app/cli/Demo.h"
#include "app/cli/FirmwareChoice.h"
#include "app/cli/Info.h"
#include "app/cli/Interrupt.h"
#include "app/cli/Ports.h"
#include "app/cli/Report.h"
#include "app/cli/Trace.h"
#include "app/cli/Watch.h"
#include "platform/Signals.h"
#include "update/BuiltInFirmware.h"

#ifndef ZANFER_VERSION
#define ZANFER_VERSION "unknown"
#endif

namespace cli {
namespace {

// The program's version is the version of the firmware it carries, as the dialog's About
// box says; the release of its own code comes second. The first line stays short: the
// manual page's footer is made from it.
std::string VersionText() {
    return "zanfer-update " + FirmwareVersionText() + " (" + BuildText(FIRMWARE_BUILD) +
           ")\nCarries 6800 firmware v" + FirmwareVersionText() + " (" + BuildText(FIRMWARE_BUILD) +
           "); release " + ZANFER_VERSION + " of the program.";
}

int ListCommand(const CliOptions& options) {
    auto catalog = platform::ListPorts();
    if (options.json) {
        fputs(PortListJson(catalog).c_str(), stdout);
    } else if (catalog.empty()) {
        fputs(ChoosePortText(catalog).c_str(), stdout);
    } else {
        fputs(PortListText(catalog).c_str(), stdout);
    }
    return kExitAllDone;
}

// The catalog and the ports named with --port (none for --all). Returns false with the
// exit status when there is nothing to work on.
bool ChoosePorts(const CliOptions& options, std::vector<platform::PortInfo>& catalog,
                 std::vector<int>& numbers, Console& console, int& status) {
    catalog = platform::ListPorts();
    if (options.all) {
        for (const std::string& reason : DropOwnTerminal(catalog)) {
            console.Error("Notice: " + reason + ".");
        }
        for (const std::string& reason : MergeDuplicates(catalog)) {
            console.Error("Notice: " + reason + ".");
        }
        if (!catalog.empty()) {
            return true;
        }
        console.Error(ChoosePortText(catalog));
        status = kExitPortFailed;
        return false;
    }
    if (options.ports.empty()) {
        console.Error(ChoosePortText(catalog));
        status = kExitUsage;
        return false;
    }
    std::string error;
    if (!ResolvePorts(options.ports, catalog, numbers, error)) {
        console.Error("zanfer-update: " + error);
        status = kExitUsage;
        return false;
    }
    // One unit updated twice in turn gains nothing; at once, two runs would fight over it.
    for (const std::string& reason : DropRepeatedPorts(options.ports, numbers, catalog)) {
        console.Error("Notice: " + reason + ".");
    }
    return true;
}

bool ChooseFirmware(const CliOptions& options, FirmwareChoice& choice, Console& console) {
    std::string error;
    std::string notice;
    bool ok = options.imagePath.empty() ? choice.UseBuiltIn(error)
                                        : choice.UseImageFile(options.imagePath, error, notice);
    if (!ok) {
        console.Error("zanfer-update: " + error);
        return false;
    }
    if (!notice.empty()) {
        console.Error("Notice: " + notice);
    }
    return true;
}

int Work(const CliOptions& options, Console& console) {
    // The image is checked before any port is touched; --info judges each unit by it.
    FirmwareChoice firmware;
    if (!ChooseFirmware(options, firmware, console)) {
        return kExitUsage;
    }
    if (options.demo) {
        return DemoCommand(options, firmware.Chosen(), console);
    }
    if (options.watch) {
        return WatchCommand(options, firmware.Chosen(), console);
    }
    std::vector<platform::PortInfo> catalog;
    std::vector<int> numbers;
    int status = kExitAllDone;
    if (!ChoosePorts(options, catalog, numbers, console, status)) {
        // No port to work on is a result, not a usage error: a script still gets its
        // document, with no port in it.
        if (options.json && status != kExitUsage) {
            fputs((options.info ? InfoReportJson(firmware.Chosen(), {}, false, status)
                                : RunReportJson(firmware.Chosen(), {}, false, status))
                      .c_str(),
                  stdout);
        }
        return status;
    }
    if (options.info) {
        return InfoCommand(options, catalog, numbers, firmware.Chosen(), console);
    }
    return UpdateAndReport(options, std::move(catalog), std::move(numbers), firmware.Chosen(),
                           console);
}

}  // namespace

int RunCli(int argc, const char* const* argv) {
    CliOptions options;
    ParseResult parsed = ParseCliOptions(argc, argv, VersionText(), options);
    fputs(parsed.out.c_str(), stdout);
    fputs(parsed.err.c_str(), stderr);
    if (!parsed.run) {
        return parsed.exitCode;
    }
    if (options.list) {
        return ListCommand(options);
    }

    // A reader that goes away (zanfer-update ... | head) must not kill the process in the
    // middle of writing flash: output then just fails, the update runs to its end.
    platform::IgnoreBrokenPipe();
    // With --json stdout carries the document alone; everything for people goes to stderr.
    Console console(options.json ? stderr : stdout, options.quiet);
    InterruptGuard interrupts;
    TraceSetting trace(options.trace);
    return Work(options, console);
}

}  // namespace cli
