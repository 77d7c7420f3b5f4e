// zanfer-sim: a simulated 6800 instrument on a pseudo-terminal, for trying the updater
// without hardware. Runs until SIGTERM or SIGINT; SIGUSR1 switches the unit off and on.

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>

#include "platform/Signals.h"
#include "sim/Options.h"
#include "sim/SimulatedInstrument.h"

namespace {

// Turns the command line into one sim::Options, starts a sim::Instrument with it and then lets the
// main thread wait for signals. ParseArguments walks argv and offers each name with its value to
// ParseTextOption, which hands names it does not know to ParseNumberOption. The parsers write
// straight into the shared Options, and the first refusal ends the walk with a text for stderr.
// The exit status is 2 for a refused argument, 1 when the instrument does not start, and 0 after
// --help or a stop by signal. Nothing ties the usage text to the parsers, so a new option has to
// be entered in both.
constexpr const char* kUsage =
    "usage: zanfer-sim [options]\n"
    "  --link PATH            publish the device as a symbolic link\n"
    "  --flash PATH           flash contents file (created when missing)\n"
    "  --blank                a new flash file is erased: the unit waits in ISP\n"
    "  --events PATH          JSON-lines record of what the unit saw\n"
    "  --baud N               pace both directions like an 8N1 line at N baud\n"
    "  --usb-latency MS       the unit's bytes reach the host through a USB-serial\n"
    "                         bridge: in 62-byte packets, or MS ms after the first\n"
    "                         byte of a partial one (16 on common adapters; 0: off)\n"
    "  --line-end-busy-us N   the ISP boot loader's work at each data line end, while\n"
    "                         the next characters wait in the 16-byte receive FIFO\n"
    "                         (default 1000; paced lines only)\n"
    "  --part ID              LPC2000 part id (default 0x0402FF25, LPC2148)\n"
    "  --resident-boot-loader the instrument's own boot loader answers first\n"
    "  --watchdog-scale X     multiply the resident boot loader's watchdog time\n"
    "  --switch-over-ms N     delay until a boot loader answers (default 2000)\n"
    "  --line-baud N          the unit's UART rate; a port set otherwise sees garbage\n"
    "                         (default 38400; 0: any rate works)\n"
    "  --maker TEXT --serial TEXT --model TEXT --version TEXT --build N\n"
    "  --flash-type TEXT --caldate TEXT   identity of the running firmware\n"
    "  --fault NAME           silent, other-family, other-model, flash-type,\n"
    "                         current-build, newer-build, maker-case, no-handover\n"
    "                         (the resident boot loader answers \"Bootloader\" after\n"
    "                         every handover), code-protected (CRP2: erase, copy,\n"
    "                         compare, read refused with 19), flash-drift (a byte\n"
    "                         changes after the first passing compare of flash)\n"
    "  --corrupt-echo N       corrupt the echo of data line N\n"
    "  --corrupt-read-line N  corrupt data line N that a Read Memory sends, once\n"
    "  --refuse L:S[:always]  refuse ISP command L with status S (once or always)\n"
    "  --resend-block N       answer RESEND to checksum block N\n"
    "  --stray-byte N         send one 0xFF after N bytes\n"
    "  --power-loss-after N   lose power after N bytes received\n"
    "  --hang-up-after N      close the device after N bytes received (cable pulled)\n"
    "  --build-reply TEXT     reply line to BUILD? as given (\"\" for an empty line)\n"
    "  --idn-reply TEXT       reply line to *IDN? as given\n"
    "  --ignore-identify N    leave the first N *IDN? unanswered\n"
    "  --unsolicited TEXT     send TEXT as given once, after the first command that\n"
    "                         follows TERMINAL OFF\n"
    "  --reply-delay-ms N     delay every reply of the running firmware\n"
    "Signals: SIGUSR1 power cycle; SIGTERM or SIGINT stop.\n";

// Base 0 lets the prefix choose the radix: "0x13" gives 19, "010" gives 8, "10" gives 10. The
// value is written even when the result is false, so callers must test the result before they use
// it.
bool ParseLong(const std::string& text, long& value) {
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 0);
    // The whole text has to be a number: "12x" stops at the x and fails. Empty text needs its own
    // test, because strtol then leaves end on the terminating zero, which looks like a complete
    // parse.
    return !text.empty() && *end == '\0';
}

// Looks the name up in a table of small functions that each change the options in place. An
// unknown name returns false and leaves the options as they were.
bool ApplyFault(const std::string& name, sim::Options& options) {
    static const std::map<std::string, std::function<void(sim::Options&)>> kFaults = {
        {"silent", [](sim::Options& o) { o.faults.silent = true; }},
        {"other-family", [](sim::Options& o) { o.identity.model = "7100"; }},
        {"other-model", [](sim::Options& o) { o.identity.model = "6500"; }},
        {"flash-type", [](sim::Options& o) { o.identity.flashType = "1,0,0,1"; }},
        {"current-build", [](sim::Options& o) { o.faults.reportBuild = 614; }},
        {"newer-build", [](sim::Options& o) { o.faults.reportBuild = 615; }},
        {"code-protected", [](sim::Options& o) { o.faults.codeProtected = true; }},
        {"flash-drift", [](sim::Options& o) { o.faults.flashDrift = true; }},
        {"no-handover",
         [](sim::Options& o) {
             // This fault is about the resident boot loader, so it switches that on as well;
             // --resident-boot-loader need not be given beside it.
             o.residentBootLoader = true;
             o.faults.residentNeverHandsOver = true;
         }},
        {"maker-case",
         [](sim::Options& o) {
             for (char& c : o.identity.maker) {
                 // toupper is defined only for EOF and values an unsigned char can hold; where
                 // char is signed, a byte above 0x7F would reach it as a negative number without
                 // the inner cast.
                 c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             }
         }},
    };
    auto found = kFaults.find(name);
    if (found == kFaults.end()) {
        return false;
    }
    found->second(options);
    return true;
}

// "L:S" or "L:S:always".
bool ParseRefusal(const std::string& text, sim::CommandRefusal& refusal) {
    // With at least three characters, the letter, the colon and the start of the status are there
    // to be read. "P:" fails here, before anything is indexed beyond the text.
    if (text.size() < 3 || text[1] != ':') {
        return false;
    }
    std::string rest = text.substr(2);
    // For "P:9:always" the rest is "9:always" and the colon is at 1, so the status text is "9".
    // For "P:9" there is no second colon, and substr with npos takes the whole rest.
    std::size_t colon = rest.find(':');
    long status = 0;
    if (!ParseLong(rest.substr(0, colon), status) || status < 0 || status > 255) {
        return false;
    }
    // A second colon must be followed by exactly "always"; "P:9:" and "P:9:once" are both refused.
    if (colon != std::string::npos && rest.substr(colon + 1) != "always") {
        return false;
    }
    // The refusal is written only after every check has passed, so a bad text leaves the previous
    // one untouched.
    refusal.command = text[0];
    refusal.status = static_cast<int>(status);
    refusal.always = colon != std::string::npos;
    return true;
}

// How an option with its value was taken.
enum class Taken { Yes, UnknownOption, BadValue };

// For options whose name is already recognised: a failure can then only be the value's, never an
// unknown option.
Taken TakenIf(bool valueGood) {
    return valueGood ? Taken::Yes : Taken::BadValue;
}

// The last parser in the chain, so a name missing from this table is unknown to the program.
// Values go through ParseLong, which is why --part can be given in hexadecimal.
Taken ParseNumberOption(const std::string& name, const std::string& value, sim::Options& o) {
    static const std::map<std::string, std::function<void(sim::Options&, long)>> kNumbers = {
        {"--baud", [](sim::Options& x, long v) { x.baud = static_cast<int>(v); }},
        {"--usb-latency", [](sim::Options& x, long v) { x.usbLatencyMs = static_cast<int>(v); }},
        {"--line-end-busy-us",
         [](sim::Options& x, long v) { x.lineEndBusyUs = static_cast<int>(v); }},
        {"--part", [](sim::Options& x, long v) { x.partId = static_cast<uint32_t>(v); }},
        {"--switch-over-ms", [](sim::Options& x, long v) { x.switchOverMs = static_cast<int>(v); }},
        {"--line-baud", [](sim::Options& x, long v) { x.lineBaud = static_cast<int>(v); }},
        {"--build", [](sim::Options& x, long v) { x.identity.build = static_cast<int>(v); }},
        {"--corrupt-echo", [](sim::Options& x, long v) { x.faults.corruptEchoOfDataLine = v; }},
        {"--corrupt-read-line", [](sim::Options& x, long v) { x.faults.corruptReadLine = v; }},
        {"--resend-block", [](sim::Options& x, long v) { x.faults.resendOnChecksumBlock = v; }},
        {"--stray-byte", [](sim::Options& x, long v) { x.faults.strayByteAfterBytesSent = v; }},
        {"--power-loss-after",
         [](sim::Options& x, long v) { x.faults.powerLossAfterBytesReceived = v; }},
        {"--hang-up-after", [](sim::Options& x, long v) { x.faults.hangUpAfterBytesReceived = v; }},
        {"--ignore-identify",
         [](sim::Options& x, long v) { x.faults.ignoreIdentifyQueries = static_cast<int>(v); }},
        {"--reply-delay-ms",
         [](sim::Options& x, long v) { x.faults.replyDelayMs = static_cast<int>(v); }},
    };
    auto found = kNumbers.find(name);
    // The name is judged before the value, so an unknown option with a bad value is reported as
    // unknown.
    if (found == kNumbers.end()) {
        return Taken::UnknownOption;
    }
    long n = 0;
    // No option in the table takes a negative number; the setter runs only after this test, so a
    // refused value changes nothing.
    if (!ParseLong(value, n) || n < 0) {
        return Taken::BadValue;
    }
    found->second(o, n);
    return Taken::Yes;
}

// The tables map a name to a pointer to the string member it fills, so another plain text option
// needs only a table entry. Such texts are taken unchecked, and an empty one counts as a value.
Taken ParseTextOption(const std::string& name, const std::string& value, sim::Options& o) {
    static const std::map<std::string, std::string sim::Options::*> kPaths = {
        {"--link", &sim::Options::linkPath},
        {"--flash", &sim::Options::flashPath},
        {"--events", &sim::Options::eventsPath},
    };
    static const std::map<std::string, std::string sim::Identity::*> kIdentity = {
        {"--maker", &sim::Identity::maker},          {"--serial", &sim::Identity::serialNumber},
        {"--model", &sim::Identity::model},          {"--version", &sim::Identity::version},
        {"--flash-type", &sim::Identity::flashType}, {"--caldate", &sim::Identity::calDate},
    };
    if (auto p = kPaths.find(name); p != kPaths.end()) {
        o.*(p->second) = value;
        return Taken::Yes;
    }
    if (auto i = kIdentity.find(name); i != kIdentity.end()) {
        o.identity.*(i->second) = value;
        return Taken::Yes;
    }
    if (name == "--watchdog-scale") {
        char* end = nullptr;
        o.watchdogScale = std::strtod(value.c_str(), &end);
        // Empty text parses as 0 with end on the terminating zero, so it is the test for a
        // positive scale that refuses it. The field has been overwritten by then, which does no
        // harm as a refused argument ends the program.
        return TakenIf(*end == '\0' && o.watchdogScale > 0);
    }
    if (name == "--refuse") {
        // There is room for one refusal: a second --refuse replaces the first.
        return TakenIf(ParseRefusal(value, o.faults.refuse));
    }
    if (name == "--build-reply") {
        o.faults.buildReply = value;
        return Taken::Yes;
    }
    if (name == "--idn-reply") {
        o.faults.identifyReply = value;
        return Taken::Yes;
    }
    if (name == "--unsolicited") {
        o.faults.unsolicitedText = value;
        return Taken::Yes;
    }
    return ParseNumberOption(name, value, o);
}

// What a refused argument was, in words that name it.
std::string RefusalText(Taken taken, const std::string& name, const std::string& value) {
    // Expects a refused result. Everything other than UnknownOption is worded as a bad value, so
    // the caller must not pass Yes.
    if (taken == Taken::UnknownOption) {
        return "unknown option '" + name + "'";
    }
    return "'" + value + "' is no value for " + name;
}

// Faults are applied after the identity options, so that "--fault maker-case" changes
// the maker given with "--maker". Empty when every argument was taken, else what was not.
std::string ParseArguments(int argc, char** argv, sim::Options& options) {
    // Faults are kept in the order given, and a later one wins where two set the same field:
    // current-build followed by newer-build reports build 615.
    std::vector<std::string> faults;
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        // The options without a value have to be tested first, since every branch below treats the
        // next argument as this one's value.
        if (name == "--blank") {
            options.blankFlash = true;
        } else if (name == "--resident-boot-loader") {
            options.residentBootLoader = true;
        } else if (i + 1 >= argc) {
            // The last argument has no value to go with it and has not been looked up, so the text
            // leaves open which of the two is wrong. rfind from position 0 is a test for the "--"
            // prefix.
            return name.rfind("--", 0) == 0 ? name + " needs a value, or is unknown"
                                            : "unexpected argument '" + name + "'";
        } else if (name == "--fault") {
            faults.push_back(argv[++i]);
        } else {
            // The next argument is consumed whatever it looks like: "--link --blank" sets the link
            // path to "--blank" and does not blank the flash.
            const std::string value = argv[++i];
            const Taken taken = ParseTextOption(name, value, options);
            if (taken != Taken::Yes) {
                return RefusalText(taken, name, value);
            }
        }
    }
    // An unknown fault is noticed only here, so a mistake in any other argument is reported before
    // it.
    for (const auto& fault : faults) {
        if (!ApplyFault(fault, options)) {
            return "unknown fault '" + fault + "'";
        }
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    sim::Options options;
    // Recognised only as the first argument; further along it goes through ParseArguments like any
    // other name and is refused.
    if (argc > 1 && std::string(argv[1]) == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    const std::string refused = ParseArguments(argc, argv, options);
    if (!refused.empty()) {
        std::fprintf(stderr, "zanfer-sim: %s\nRun zanfer-sim --help for the options.\n",
                     refused.c_str());
        return 2;
    }
    // The serving thread inherits this block; the signals are taken here, in turn.
    using platform::Signal;
    platform::SignalBlock signals(
        {Signal::Terminate, Signal::Interrupt, Signal::User1, Signal::HangUp});
    sim::Instrument instrument(options);
    if (!instrument.Start()) {
        std::fprintf(stderr, "zanfer-sim: %s\n", instrument.LastError().c_str());
        return 1;
    }
    std::printf("zanfer-sim: serving %s%s%s\n", instrument.DevicePath().c_str(),
                options.linkPath.empty() ? "" : " as ", options.linkPath.c_str());
    // Standard output to a pipe or file is normally buffered in full, and the process now runs on
    // until a signal. Without the flush, a parent waiting for this line to learn the device path
    // would not see it.
    std::fflush(stdout);
    for (;;) {
        Signal received = Signal::Terminate;
        // A wait that brought no signal is simply repeated; the initial value of received is not
        // acted on.
        if (!signals.Wait(received)) {
            continue;
        }
        // A power cycle keeps the same Instrument and goes back to waiting. Each of the other
        // blocked signals, HangUp included, leaves the loop and so reaches Stop.
        if (received == Signal::User1) {
            instrument.PowerCycle();
            continue;
        }
        break;
    }
    instrument.Stop();
    return 0;
}
