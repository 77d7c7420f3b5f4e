#include "app/cli/Info.h"

#include <atomic>
#include <cstdio>
#include <functional>
#include <system_error>
#include <thread>

#include "app/cli/Interrupt.h"
#include "app/cli/Json.h"
#include "app/cli/Report.h"
#include "link/Instrument.h"
#include "link/LinkTiming.h"
#include "platform/Signals.h"
#include "update/BuiltInFirmware.h"
#include "update/PortAccessAdvice.h"

namespace cli {
namespace {

PortInfoResult Identify(const platform::PortInfo& port) {
    PortInfoResult r;
    r.port = port;
    r.reached = true;
    CInstrument instrument;
    // The same exchanges as the update sequence's discovery.
    r.opened = instrument.OpenDevice(port.devicePath, kInstrumentBaud, false);
    r.identified = r.opened && instrument.Identify();
    if (r.identified) {
        // Clears an error left from before.
        instrument.Query("\nERR?\n", kInstrumentReplyTimeoutMs);
        r.flashType = instrument.Query("\nFLASHTYPE?;ERR?\n", kInstrumentReplyTimeoutMs);
        instrument.Send("ERR?\r\n");
        r.serialNumber = instrument.m_strSerialNumber;
        r.model = instrument.m_strModel;
        r.version = instrument.m_strVersion;
        r.build = instrument.m_strBuild;
        r.calDate = instrument.m_strCalDate;
        r.verdict = JudgeInstrument(r.model, r.flashType, r.build, FIRMWARE_BUILD, false);
    }
    instrument.Close();
    return r;
}

std::string FirmwareName() {
    return "The built-in firmware " + FirmwareVersionText() + " (build " +
           std::to_string(FIRMWARE_BUILD) + ")";
}

std::string VerdictText(const PortInfoResult& r) {
    if (!r.verdict.accepted) {
        return FirmwareName() + " would not be installed: " + r.verdict.rejection;
    }
    if (r.verdict.wouldProgram) {
        return FirmwareName() + " would be installed (the unit runs build " +
               std::to_string(r.verdict.build) + ").";
    }
    return FirmwareName() + " would not be installed: the unit runs build " +
           std::to_string(r.verdict.build) +
           (r.verdict.build == FIRMWARE_BUILD ? " already" : ", a newer one") +
           " (--force installs it anyway).";
}

std::string InfoText(const PortInfoResult& r) {
    std::string text = r.port.name + " (" + r.port.devicePath + ")\n";
    auto row = [&text](const char* label, const std::string& value) {
        text += std::string("  ") + label + std::string(18 - std::string(label).size(), ' ') +
                value + "\n";
    };
    row("serial number", r.serialNumber);
    row("model", r.model);
    row("version", r.version);
    row("build", r.build);
    row("calibration date", r.calDate);
    row("flash type", r.flashType);
    return text + "  " + VerdictText(r);
}

Json InfoJson(const PortInfoResult& r) {
    Json json = Json::object();
    json["port"] = JsonText(r.port.name);
    json["device"] = JsonText(r.port.devicePath);
    json["cancelled"] = !r.reached;
    json["identified"] = r.identified;
    if (r.identified) {
        json["serial_number"] = JsonText(r.serialNumber);
        json["model"] = JsonText(r.model);
        json["version"] = JsonText(r.version);
        json["build"] = JsonText(r.build);
        json["calibration_date"] = JsonText(r.calDate);
        json["flash_type"] = JsonText(r.flashType);
        json["would_install"] = r.verdict.accepted && r.verdict.wouldProgram;
        json["reason"] = JsonText(VerdictText(r));
    }
    return json;
}

// The identification runs on a thread of its own while this one watches for requests
// to stop: a second one then ends the process with the port's settings put back. Where
// no thread can be started it runs here.
PortInfoResult IdentifyWatched(const platform::PortInfo& port, Console& console,
                               const std::function<void()>& lastWords) {
    PortInfoResult result;
    std::atomic<bool> busy{true};
    std::thread worker;
    try {
        platform::SignalBlock block(
            {platform::Signal::Interrupt, platform::Signal::Terminate, platform::Signal::HangUp});
        worker = std::thread([&result, &busy, &port] {
            result = Identify(port);
            busy = false;
        });
    } catch (const std::system_error&) {
        return Identify(port);
    }
    WatchWhile([&busy] { return busy.load(); }, [] {}, console, {}, lastWords);
    worker.join();
    return result;
}

bool Report(const PortInfoResult& r, Console& console) {
    if (!r.opened) {
        console.Error("Unable to open " + r.port.name + ".");
        std::string advice = PortAccessAdvice(r.port.devicePath);
        if (!advice.empty()) {
            console.Error(advice);
        }
        return false;
    }
    if (!r.identified) {
        console.Error("No instrument found on " + r.port.name + ".");
        return false;
    }
    console.Message(InfoText(r));
    return true;
}

}  // namespace

bool ShowInstrumentInfo(const platform::PortInfo& port, Console& console) {
    return Report(Identify(port), console);
}

int InfoCommand(const CliOptions& options, const std::vector<platform::PortInfo>& catalog,
                const std::vector<int>& numbers, Console& console) {
    // By number, not by position: on Windows the numbers are COM numbers, with gaps.
    std::vector<platform::PortInfo> ports;
    for (int number : numbers) {
        for (const auto& port : catalog) {
            if (port.number == number) {
                ports.push_back(port);
            }
        }
    }
    if (numbers.empty()) {
        ports = catalog;
    }
    std::vector<PortInfoResult> results;
    int status = EXIT_ALL_DONE;
    bool noInstrument = false;
    // A second request to stop ends the process at once: the document then holds what was
    // found so far, and the ports not looked at to the end as not reached.
    const auto lastWords = [&options, &results, &ports] {
        if (!options.json) {
            return;
        }
        std::vector<PortInfoResult> all = results;
        for (std::size_t i = results.size(); i < ports.size(); ++i) {
            PortInfoResult notReached;
            notReached.port = ports[i];
            all.push_back(notReached);
        }
        fputs(InfoReportJson(all, true, InterruptGuard::ExitStatus()).c_str(), stdout);
        fflush(stdout);
    };
    for (const auto& port : ports) {
        if (InterruptGuard::Interrupted()) {
            PortInfoResult notReached;
            notReached.port = port;
            results.push_back(notReached);
            continue;
        }
        PortInfoResult r = IdentifyWatched(port, console, lastWords);
        if (!Report(r, console)) {
            status = EXIT_PORT_FAILED;
            noInstrument = noInstrument || (r.opened && !r.identified);
        }
        results.push_back(r);
    }
    const bool cancelled = InterruptGuard::Interrupted();
    if (cancelled) {
        ShowStopNotice(console);
        status = InterruptGuard::ExitStatus();
    }
    if (noInstrument) {
        console.Error(PowerCycleHint());
    }
    if (options.json) {
        fputs(InfoReportJson(results, cancelled, status).c_str(), stdout);
    }
    return status;
}

std::string InfoReportJson(const std::vector<PortInfoResult>& results, bool cancelled,
                           int exitStatus) {
    Json ports = Json::array();
    for (const PortInfoResult& r : results) {
        ports.push_back(InfoJson(r));
    }
    Json document = Json::object();
    document["ports"] = std::move(ports);
    document["cancelled"] = cancelled;
    document["exit_status"] = exitStatus;
    return JsonDocument(document);
}

}  // namespace cli
