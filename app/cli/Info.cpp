#include "app/cli/Info.h"

#include <atomic>
#include <cstdio>
#include <functional>
#include <system_error>
#include <thread>

#include "app/cli/Interrupt.h"
#include "app/cli/Json.h"
#include "app/cli/Report.h"
#include "app/cli/Text.h"
#include "link/LinkTiming.h"
#include "platform/Signals.h"
#include "update/BuiltInFirmware.h"
#include "update/PortAccessAdvice.h"
#include "update/UpdateSequence.h"

namespace cli {
namespace {

PortInfoResult Identify(const platform::PortInfo& port, const BuildRule& rule) {
    PortInfoResult r;
    r.port = port;
    r.reached = true;
    r.found = DiscoverInstrument(port.devicePath, kInstrumentBaud, rule, nullptr, nullptr);
    return r;
}

// As the update would judge the unit: --info takes no --force.
BuildRule RuleOf(const ChosenFirmware& firmware) {
    return BuildRuleOf(firmware.source, false);
}

std::string FirmwareName(const ChosenFirmware& firmware) {
    return (firmware.source.hexFilePath.empty() ? "The " : "The image ") + firmware.description;
}

std::string VerdictText(const InstrumentVerdict& verdict, const ChosenFirmware& firmware) {
    const std::string name = FirmwareName(firmware);
    const std::string build = BuildText(verdict.build);
    switch (verdict.kind) {
        case OutcomeKind::Ok:
            return name + " would be installed (" +
                   (firmware.source.checkBuild ? "the unit runs build " + build
                                               : "its build is not known, so the unit's build " +
                                                     build + " is not compared") +
                   ").";
        case OutcomeKind::AlreadyCurrent:
            return name + " would not be installed: the unit runs build " + build +
                   " already (--force installs it anyway).";
        case OutcomeKind::NewerBuild:
            return name + " would not be installed: the unit runs build " + build +
                   ", a newer one (--force installs it anyway).";
        case OutcomeKind::RejectedModel:
        case OutcomeKind::RejectedFlashType:
        case OutcomeKind::SlowOrInconsistent:
        // A verdict holds none of these: they end a programming run or a port, not
        // the judgement of an identified unit.
        case OutcomeKind::Cancelled:
        case OutcomeKind::PortBusy:
        case OutcomeKind::PortDenied:
        case OutcomeKind::PortNotOpened:
        case OutcomeKind::NoSync:
        case OutcomeKind::NoAnswer:
        case OutcomeKind::Refused:
        case OutcomeKind::EchoMismatch:
        case OutcomeKind::ChecksumNotAcknowledged:
        case OutcomeKind::TooLarge:
        case OutcomeKind::UnknownPart:
        case OutcomeKind::NoHandover:
        case OutcomeKind::ImageUnreadable:
        case OutcomeKind::OutOfMemory:
        case OutcomeKind::NoInstrument:
        case OutcomeKind::PortNotListed:
        case OutcomeKind::ReadFailed:
        case OutcomeKind::VerifyMismatch:
        case OutcomeKind::BackupFailed:
        case OutcomeKind::StoppedUnexpectedly:
            break;
    }
    return name + " would not be installed: " + verdict.rejection;
}

// The verdict in one word, as scripts read it: "install", or the result the update
// would end with, since it ends with the verdict's own outcome (up-to-date, newer-build,
// refused, or failed for a unit whose answers could not be judged).
const char* VerdictWord(const InstrumentVerdict& verdict) {
    if (verdict.kind == OutcomeKind::Ok) {
        return "install";
    }
    return UpdateResultWord(UpdateResultOf(Outcome::ReportedAs(verdict.kind)));
}

// After an update the unit is expected to run the firmware just installed: that is then
// said as the success it is, not as a firmware that "would not be installed".
std::string VerdictLine(const PortInfoResult& r, const ChosenFirmware& firmware, bool afterUpdate) {
    if (afterUpdate && r.found.verdict.kind == OutcomeKind::AlreadyCurrent) {
        return "It now runs build " + BuildText(r.found.verdict.build) +
               ", the firmware this program carries.";
    }
    return VerdictText(r.found.verdict, firmware);
}

std::string InfoText(const PortInfoResult& r, const ChosenFirmware& firmware,
                     bool afterUpdate = false) {
    const InstrumentIdentity& id = r.found.identity;
    std::string text = r.port.name + " (" + VisibleName(r.port.devicePath) + ")\n";
    auto row = [&text](const char* label, const std::string& value) {
        text += std::string("  ") + label + std::string(18 - std::string(label).size(), ' ') +
                value + "\n";
    };
    row("serial number", id.serialNumber);
    row("model", id.model);
    row("version", id.version);
    row("build", id.build);
    row("calibration date", id.calDate);
    row("flash type", r.found.flashTypeAsked ? r.found.flashType : "not asked");
    return text + "  " + VerdictLine(r, firmware, afterUpdate);
}

Json InfoJson(const PortInfoResult& r, const ChosenFirmware& firmware) {
    const InstrumentIdentity& id = r.found.identity;
    Json json = Json::object();
    json["port"] = JsonText(r.port.name);
    json["device"] = JsonText(r.port.devicePath);
    json["cancelled"] = !r.reached;
    json["identified"] = r.found.identified;
    json["skipped"] = r.skipped;
    if (r.found.identified) {
        json["serial_number"] = JsonText(id.serialNumber);
        json["model"] = JsonText(id.model);
        json["version"] = JsonText(id.version);
        // A number, as in the update's report; the text shows the unit's own "B600".
        json["build"] = r.found.verdict.build;
        json["calibration_date"] = JsonText(id.calDate);
        // A model that is not served is not asked its flash type.
        json["flash_type"] = r.found.flashTypeAsked ? JsonText(r.found.flashType) : Json(nullptr);
        json["would_install"] = r.found.verdict.wouldProgram;
        json["verdict"] = VerdictWord(r.found.verdict);
        json["reason"] = JsonText(VerdictText(r.found.verdict, firmware));
    }
    return json;
}

// The identification runs on a thread of its own while this one watches for requests
// to stop: a second one then ends the process with the port's settings put back. Where
// no thread can be started it runs here.
PortInfoResult IdentifyWatched(const platform::PortInfo& port, const BuildRule& rule,
                               Console& console, const std::function<void()>& lastWords) {
    PortInfoResult result;
    std::atomic<bool> busy{true};
    std::thread worker;
    try {
        platform::SignalBlock block(
            {platform::Signal::Interrupt, platform::Signal::Terminate, platform::Signal::HangUp});
        worker = std::thread([&result, &busy, &port, &rule] {
            result = Identify(port, rule);
            busy = false;
        });
    } catch (const std::system_error&) {
        return Identify(port, rule);
    }
    WatchWhile([&busy] { return busy.load(); }, [] {}, console, {}, lastWords);
    worker.join();
    return result;
}

// A port where nothing identified itself: a failure on stderr, or with --all a line of
// the listing, with the result word an update over every port would give it.
void ReportNothingFound(const PortInfoResult& r, Console& console) {
    const bool opened = r.found.opened;
    const std::string why =
        (opened ? "No instrument found on " : "Unable to open ") + r.port.name + ".";
    if (r.skipped) {
        const UpdateResult result =
            opened ? UpdateResult::NoInstrument : UpdateResult::PortUnavailable;
        console.Message(why);
        console.Message(r.port.name + ": skipped, " + UpdateResultWord(result));
    } else {
        console.Error(why);
    }
    if (!opened) {
        std::string advice = PortAccessAdvice(r.port.devicePath, r.found.openError.code,
                                              VisibleName(r.port.devicePath));
        if (!advice.empty()) {
            console.Error(advice);
        }
    }
}

bool Report(const PortInfoResult& r, const ChosenFirmware& firmware, Console& console,
            bool afterUpdate = false) {
    if (!r.found.identified) {
        ReportNothingFound(r, console);
        return false;
    }
    console.Message(InfoText(r, firmware, afterUpdate));
    return true;
}

// The ports named, by number; none named: every port of the catalog.
std::vector<platform::PortInfo> PortsAsked(const std::vector<platform::PortInfo>& catalog,
                                           const std::vector<int>& numbers) {
    if (numbers.empty()) {
        return catalog;
    }
    std::vector<platform::PortInfo> ports;
    for (int number : numbers) {
        if (const platform::PortInfo* port = platform::FindPortNumber(catalog, number)) {
            ports.push_back(*port);
        }
    }
    return ports;
}

PortInfoResult NotReached(const platform::PortInfo& port) {
    PortInfoResult result;
    result.port = port;
    return result;
}

// How the ports went, as an update over them would count them: a named port without an
// instrument fails the run; with --all such ports are passed over, and only finding no
// instrument at all fails it. silent: a unit may be there without answering.
struct InfoTally {
    bool failed = false;
    bool silent = false;
};

InfoTally TallyOf(const std::vector<PortInfoResult>& results) {
    bool anyFound = false;
    bool anySilent = false;
    InfoTally tally;
    for (const PortInfoResult& r : results) {
        const bool silent = r.found.opened && !r.found.identified;
        anyFound = anyFound || r.found.identified;
        anySilent = anySilent || silent;
        tally.failed = tally.failed || (r.reached && !r.found.identified && !r.skipped);
        tally.silent = tally.silent || (silent && !r.skipped);
    }
    const bool allPassedOver = !results.empty() && !anyFound;
    tally.failed = tally.failed || allPassedOver;
    tally.silent = tally.silent || (allPassedOver && anySilent);
    return tally;
}

}  // namespace

bool ShowInstrumentInfoAfterUpdate(const platform::PortInfo& port, const ChosenFirmware& firmware,
                                   Console& console) {
    return Report(Identify(port, RuleOf(firmware)), firmware, console, true);
}

int InfoCommand(const CliOptions& options, const std::vector<platform::PortInfo>& catalog,
                const std::vector<int>& numbers, const ChosenFirmware& firmware, Console& console) {
    const std::vector<platform::PortInfo> ports = PortsAsked(catalog, numbers);
    const BuildRule rule = RuleOf(firmware);
    std::vector<PortInfoResult> results;
    // A second request to stop ends the process at once: the document then holds what was
    // found so far, and the ports not looked at to the end as not reached.
    const auto lastWords = [&options, &results, &ports, &firmware] {
        if (!options.json) {
            return;
        }
        std::vector<PortInfoResult> all = results;
        for (std::size_t i = results.size(); i < ports.size(); ++i) {
            all.push_back(NotReached(ports[i]));
        }
        fputs(InfoReportJson(firmware, all, true, InterruptGuard::ExitStatus()).c_str(), stdout);
        fflush(stdout);
    };
    for (const auto& port : ports) {
        if (InterruptGuard::Interrupted()) {
            results.push_back(NotReached(port));
            continue;
        }
        PortInfoResult r = IdentifyWatched(port, rule, console, lastWords);
        r.skipped = options.all && !r.found.identified;
        Report(r, firmware, console);
        results.push_back(r);
    }
    const InfoTally tally = TallyOf(results);
    int status = tally.failed ? kExitPortFailed : kExitAllDone;
    const bool cancelled = InterruptGuard::Interrupted();
    if (cancelled) {
        ShowStopNotice(console);
        status = InterruptGuard::ExitStatus();
    }
    if (tally.silent) {
        console.Error(PowerCycleHint());
    }
    if (options.json) {
        fputs(InfoReportJson(firmware, results, cancelled, status).c_str(), stdout);
    }
    return status;
}

std::string InfoReportJson(const ChosenFirmware& firmware,
                           const std::vector<PortInfoResult>& results, bool cancelled,
                           int exitStatus) {
    Json ports = Json::array();
    for (const PortInfoResult& r : results) {
        ports.push_back(InfoJson(r, firmware));
    }
    Json document = Json::object();
    document["firmware"] = FirmwareJson(firmware);
    document["ports"] = std::move(ports);
    document["cancelled"] = cancelled;
    document["exit_status"] = exitStatus;
    return JsonDocument(document);
}

}  // namespace cli
