#include "app/cli/CliApp.h"

#include <cstdio>
#include <optional>

#include "app/cli/CliOptions.h"
#include "app/cli/Console.h"
#include "app/cli/Demo.h"
#include "app/cli/FirmwareChoice.h"
#include "app/cli/HistoryCommand.h"
#include "app/cli/Info.h"
#include "app/cli/Interrupt.h"
#include "app/cli/Ports.h"
#include "app/cli/PrivateFolder.h"
#include "app/cli/Report.h"
#include "app/cli/Text.h"
#include "app/cli/Trace.h"
#include "app/cli/UpdateCommand.h"
#include "app/cli/Watch.h"
#include "platform/FileIo.h"
#include "platform/Signals.h"
#include "platform/TempFile.h"
#include "update/BuiltInFirmware.h"
#include "update/ServedModel.h"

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
           ")\nCarries " + std::string(kServedModel) + " firmware v" + FirmwareVersionText() +
           " (" + BuildText(FIRMWARE_BUILD) + "); release " + ZANFER_VERSION + " of the program.";
}

int ListCommand(const CliOptions& options) {
    auto catalog = ListedPorts();
    auto absent = AbsentPorts();
    if (options.json) {
        fputs(PortListJson(catalog, absent).c_str(), stdout);
    } else if (catalog.empty()) {
        fputs(ChoosePortText(catalog, absent).c_str(), stdout);
    } else {
        fputs((PortListText(catalog) + AbsentPortsText(absent)).c_str(), stdout);
    }
    return kExitAllDone;
}

// The catalog and the ports named with --port (none for --all). Returns false with the
// exit status and the reason when there is nothing to work on.
bool ChoosePorts(const CliOptions& options, std::vector<platform::PortInfo>& catalog,
                 std::vector<int>& numbers, Console& console, int& status, std::string& reason) {
    catalog = ListedPorts();
    if (options.all) {
        for (const std::string& notice : DropOwnTerminal(catalog)) {
            console.Error("Notice: " + notice + ".");
        }
        for (const std::string& notice : MergeDuplicates(catalog)) {
            console.Error("Notice: " + notice + ".");
        }
        for (const platform::PortInfo& port : AbsentPorts()) {
            console.Error("Notice: " + AbsentPortNotice(port) + ".");
        }
        if (!catalog.empty()) {
            return true;
        }
        reason = ChoosePortText(catalog);  // the absent ports were noted above
        status = kExitPortFailed;
        return false;
    }
    if (options.ports.empty()) {
        reason = ChoosePortText(catalog, AbsentPorts());
        status = kExitUsage;
        return false;
    }
    std::string error;
    if (!ResolvePorts(options.ports, catalog, numbers, error)) {
        reason = "zanfer-update: " + error;
        status = kExitUsage;
        return false;
    }
    // One unit updated twice in turn gains nothing; at once, two runs would fight over it.
    for (const std::string& notice : DropRepeatedPorts(options.ports, numbers, catalog)) {
        console.Error("Notice: " + notice + ".");
    }
    return true;
}

// The image to install, checked; false with the exit status when it is refused, or when
// a request to stop came while it was read.
bool ChooseFirmware(const CliOptions& options, const std::string& folder, FirmwareChoice& choice,
                    Console& console, int& status) {
    std::string error;
    std::string notice;
    const ImageRules rules{options.signaturePath, options.allowUnsigned,
                           options.allowCodeProtection};
    bool ok = options.imagePath.empty()
                  ? choice.UseBuiltIn(error)
                  : choice.UseImageFile(options.imagePath, folder, rules, error, notice);
    if (!ok) {
        const bool cancelled = InterruptGuard::Interrupted();
        status = cancelled ? InterruptGuard::ExitStatus() : kExitUsage;
        error = "zanfer-update: " + error;
        console.Error(error);
        if (options.json) {
            fputs(RefusedRunJson(nullptr, error, cancelled, status).c_str(), stdout);
        }
        return false;
    }
    if (!notice.empty()) {
        console.Error("Notice: " + notice);
    }
    for (const std::string& line : choice.Chosen().notices) {
        console.Error(line);
    }
    if (choice.Chosen().source.trust.state == trust::ImageTrustState::Signed) {
        console.Message(SignatureText(choice.Chosen().source.trust));
    }
    return true;
}

// Where the copies of the image go: a run that programs needs one for each port's
// extracted built-in image, and --image always for its checked copy. --info with the
// built-in image, and --read, copy nothing.
bool NeedsCopies(const CliOptions& options) {
    if (!options.readPath.empty()) {
        return false;  // a read programs no image
    }
    return !options.imagePath.empty() || !options.info;
}

// The run's private folder could not be made: nothing is copied anywhere else.
int NoFolder(const CliOptions& options, const PrivateFolder& folder, Console& console) {
    const std::string reason =
        "Unable to prepare firmware image for downloading. No file could be made in the folder "
        "for temporary files, " +
        platform::TempFolder() + ": " + folder.Error().message() + ".";
    // Told where the sequence tells its own messages, as a port's would be.
    console.Message(reason);
    if (options.json) {
        fputs(RefusedRunJson(nullptr, reason, false, kExitPortFailed).c_str(), stdout);
    }
    return kExitPortFailed;
}

// The files a read or a backup will write are tried before any port is touched: a file
// that cannot be written is found while nothing has happened to the unit.
bool CheckFlashFiles(const CliOptions& options, Console& console) {
    const std::pair<const char*, const std::string*> files[] = {{"--read", &options.readPath},
                                                                {"--backup", &options.backupPath}};
    for (const auto& [option, path] : files) {
        std::error_code error;
        if (path->empty() || platform::CheckFileWritable(*path, error)) {
            continue;
        }
        const std::string reason = "zanfer-update: " + std::string(option) + ": " +
                                   VisibleName(*path) + " cannot be written: " + error.message();
        console.Error(reason);
        if (options.json) {
            fputs(RefusedRunJson(nullptr, reason, false, kExitUsage).c_str(), stdout);
        }
        return false;
    }
    return true;
}

int Work(const CliOptions& options, Console& console) {
    if (!CheckFlashFiles(options, console)) {
        return kExitUsage;
    }
    std::optional<PrivateFolder> folder;
    if (NeedsCopies(options)) {
        folder.emplace("zanfer-update");
        if (folder->Path().empty()) {
            return NoFolder(options, *folder, console);
        }
    }
    const std::string folderPath = folder ? folder->Path() : std::string();
    // The image is checked before any port is touched; --info judges each unit by it.
    FirmwareChoice firmware;
    int status = kExitAllDone;
    if (!ChooseFirmware(options, folderPath, firmware, console, status)) {
        return status;
    }
    if (options.demo) {
        return DemoCommand(options, firmware.Chosen(), folderPath, console);
    }
    if (options.watch) {
        return WatchCommand(options, firmware.Chosen(), folderPath, console);
    }
    std::vector<platform::PortInfo> catalog;
    std::vector<int> numbers;
    std::string reason;
    if (!ChoosePorts(options, catalog, numbers, console, status, reason)) {
        console.Error(reason);
        // No port to work on is a result: a script still gets its document, with no port
        // in it, and a port that is not there says so in it too.
        if (options.json) {
            std::string document;
            if (status == kExitUsage) {
                document = RefusedRunJson(&firmware.Chosen(), reason, false, status);
            } else {
                document = options.info ? InfoReportJson(firmware.Chosen(), {}, false, status)
                                        : RunReportJson(firmware.Chosen(), {}, false, status);
            }
            fputs(document.c_str(), stdout);
        }
        return status;
    }
    if (options.info) {
        return InfoCommand(options, catalog, numbers, firmware.Chosen(), console);
    }
    return UpdateAndReport(options, std::move(catalog), std::move(numbers), firmware.Chosen(),
                           folderPath, console);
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
    if (options.history) {
        return HistoryCommand(options);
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
