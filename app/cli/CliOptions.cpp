/*
 * Turns argv into a filled CliOptions, or into the texts and exit code that end the run.
 * ParseCliOptions sets up a CLI11 app whose options write straight into the caller's struct; the
 * trace level and the read size arrive as text instead and are checked once CLI11 is done.
 * CheckCombinations and its two helpers then look for options that do not go together, and the
 * first objection becomes a usage error. The layout of the help text is decided here too.
 */
#include "app/cli/CliOptions.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <memory>
#include <sstream>
#include <string_view>
#include <vector>

#include "platform/PortCatalog.h"
#include "update/ServedModel.h"

namespace cli {
namespace {

// Both bounds must stay single digits: ReadTraceLevel compares one character with them.
constexpr int kTraceLevelMin = 1;  // the ISP trace's levels: 1 errors ... 5 every read
constexpr int kTraceLevelMax = 5;

constexpr std::size_t kHelpWidth = 80;  // a terminal's usual width: no word is broken
// Leaves 80 - 30 = 50 characters for the text beside each option name.
constexpr std::size_t kHelpNameColumn = 30;

std::string Description() {
    return "Updates the firmware of " + std::string(kServedModel) +
           "-series laser diode drivers over their USB serial\n"
           "port. Without --port or --all it lists the ports and says how to choose one.";
}

// Each example beside what it does, two spaces or more between: the manual page's maker
// keeps such lines apart instead of running them into one paragraph. The ports are named
// as the system names them; the simulated unit of --demo serves on a pseudo-terminal,
// which Windows has not.
#ifdef _WIN32
const char* const kExamples =
    "Examples:\n"
    "  zanfer-update --list                List the serial (COM) ports\n"
    "  zanfer-update --port COM5           Update the unit on COM5\n"
    "  zanfer-update --port COM5 --info    Say what the unit runs; program nothing\n"
    "  zanfer-update --all --json > report.json\n"
    "                                      Update every port; the result as JSON\n"
    "  zanfer-update --all --parallel      Update every port at the same time\n"
    "  zanfer-update --port COM5 --image firmware.hex --trace=2\n"
    "                                      Program a file of your own, with a trace\n"
    "  zanfer-update --port COM5 --read unit.hex\n"
    "                                      Save what the unit's flash holds\n"
    "  zanfer-update --history --serial SN68001234\n"
    "                                      What was done to one unit, oldest first\n";
#else
// Only option texts go through WrapWords, so these lines carry their own breaks.
const char* const kExamples =
    "Examples:\n"
    "  zanfer-update --list                List the serial ports\n"
    "  zanfer-update --port ttyUSB0        Update the unit on ttyUSB0\n"
    "  zanfer-update --port /dev/ttyUSB0 --info\n"
    "                                      Say what the unit runs; program nothing\n"
    "  zanfer-update --all --json > report.json\n"
    "                                      Update every port; the result as JSON\n"
    "  zanfer-update --all --parallel      Update every port at the same time\n"
    "  zanfer-update --port ttyUSB0 --image firmware.hex --trace=2\n"
    "                                      Program a file of your own, with a trace\n"
    "  zanfer-update --port ttyUSB0 --read unit.hex\n"
    "                                      Save what the unit's flash holds\n"
    "  zanfer-update --watch --json >> station.jsonl\n"
    "                                      Update each unit plugged in, until Ctrl-C\n"
    "  zanfer-update --demo                Update a simulated unit\n"
    "  zanfer-update --history --serial SN68001234\n"
    "                                      What was done to one unit, oldest first\n";
#endif

// Ends inside an open quote on purpose: ParseCliOptions puts the port list separator after it, and
// kFooterEnd begins with the closing quote.
const char* const kResultsAndExitStatus =
    "Each port ends with one of the results programmed, up-to-date, newer-build,\n"
    "refused, no-instrument, port-unavailable, failed, cancelled or (--read) read.\n"
    "Exit status: 0 all ports done, 1 a port failed, 2 usage error, 130 interrupted\n"
    "by Ctrl-C (128 + the signal's number for another signal). --watch ends with 0\n"
    "when every unit it saw was programmed or already up to date, else 1, whatever\n"
    "signal ended it.\n"
    "Environment: ZANFER_UPDATE_PORTS lists further ports, separated by '";
const char* const kFooterEnd =
    "',\nafter those the system announces; each is listed only while it exists.";

// The lines of text with no word broken: at most width characters each where the words
// allow, joined by line feeds.
std::string WrapWords(const std::string& text, std::size_t width) {
    // Extraction splits at any white space, so line breaks and runs of spaces in the text are lost
    // and only the breaks made here remain.
    std::istringstream words(text);
    std::string wrapped;
    std::string line;
    std::string word;
    while (words >> word) {
        // The 1 is the space that would join the word to the line. At width 50, a line of 45 takes
        // a word of 4 (45 + 1 + 4 = 50) but not one of 5. An empty line takes any word, so one
        // longer than the width stands alone, whole, with no blank line before it.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            wrapped += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    // The last line is still pending when the words run out; it is added without a line feed, and
    // an empty text gives an empty result.
    return wrapped + line;
}

// Option texts wrapped to the description column, so that an 80-column terminal never
// breaks a word in two.
class WrappingFormatter : public CLI::Formatter {
public:
    WrappingFormatter() { column_width(kHelpNameColumn); }
    std::string make_option_desc(const CLI::Option* option) const override {
        return WrapWords(CLI::Formatter::make_option_desc(option), kHelpWidth - kHelpNameColumn);
    }
};

// CLI11 keeps references to the fields and to the two strings and fills them during parse, so all
// of them must outlive the app's parse call. An option that is not given leaves its field at the
// default from CliOptions.h.
void AddOptions(CLI::App& app, CliOptions& options, std::string& traceText,
                std::string& readSizeText) {
    // The vector gathers the values of repeated options in the order given. Names are not looked
    // up here; ChoosePorts resolves them later and drops repeats.
    app.add_option("--port", options.ports,
#ifdef _WIN32
                   "Update the instrument on PORT (a COM port such as COM5, or a name from "
                   "--list); "
#else
                   "Update the instrument on PORT (a device path or a name from --list); "
#endif
                   "repeat for several ports, handled in turn (a port named twice, by any of "
                   "its names, is handled once)")
        ->type_name("PORT");
    app.add_flag("--all", options.all,
                 "Update (or with --info, look at) every listed port in turn (auto mode); "
                 "ports with no instrument on them are passed over");
    app.add_flag("--parallel", options.parallel,
                 "With --all or several --port: update the ports at the same time, one "
                 "programming run per port");
    app.add_flag("--watch", options.watch,
                 "Run until Ctrl-C, SIGTERM or SIGHUP, updating every unit that arrives (on "
                 "any serial port, or with --port only on those paths, which may come into "
                 "existence later), each arrival once, at the same time as the others; with "
                 "--json one JSON object per line");
    app.add_flag("--list", options.list, "List the serial ports with device path and USB identity");
    app.add_flag("--force", options.force, "Program the unit whatever firmware build it runs");
    app.add_flag("--bypass-bootloader-check", options.bypassBootloaderCheck,
                 "Skip the first attempt to reach a unit already waiting in its boot loader");
    // The pointer is kept so that --no-fast can name this option as its opposite. CLI11 refuses
    // the pair itself during parse, which is why CheckCombinations has no test for it.
    auto* fast = app.add_flag(
        "--fast", options.fast,
        "Send the data lines of each checksum block without waiting for each line's echo "
        "(every echo is still checked): about half the time behind a USB-serial adapter whose "
        "latency timer cannot be lowered. Without --fast or --no-fast the run measures the "
        "link and streams where waiting would outlast the boot loader's watchdog");
    app.add_flag("--no-fast", options.noFast,
                 "Always wait for each data line's echo: for links that add their own delays or "
                 "buffering (network serial servers, radio links), or when a streamed run fails "
                 "with a bad echo (4102)")
        ->excludes(fast);
    app.add_flag("--info", options.info,
                 "Identify the instrument and say whether the firmware (with --image, that "
                 "file's) would be installed; programs nothing");
    app.add_option("--image", options.imagePath,
                   "Program this Intel HEX file instead of the built-in image (with --info: "
                   "judge the unit against it)")
        ->type_name("FILE");
    app.add_option("--signature", options.signaturePath,
                   "The minisign signature of the --image file (default: FILE.minisig beside it)")
        ->type_name("SIG");
    app.add_flag("--unsigned", options.allowUnsigned,
                 "Program an --image file that no key this program trusts has signed, with a "
                 "warning (never one changed after a trusted key signed it)");
    app.add_flag("--allow-code-protection", options.allowCodeProtection,
                 "Program an --image file that switches on the chip's code read protection "
                 "(CRP1, CRP2, CRP3 or NO_ISP at 0x1FC), with a warning");
    // The value is optional and goes to a string, because the level needs its own check. Whether
    // the option was given at all cannot be told from that string; ParseCliOptions asks CLI11 for
    // the count.
    app.add_option("--trace", traceText,
                   "Show the ISP programmer's debug output on stderr; with =LEVEL (1 to 5) every "
                   "message up to that level as well")
        ->expected(0, 1)
        ->type_name("[=LEVEL]");
    app.add_flag("--json", options.json, "Print one JSON document with the result on stdout");
    app.add_flag("--quiet", options.quiet, "No progress and no messages of ports that succeed");
#ifndef _WIN32
    // Where the option is not registered, CLI11 refuses it as unknown and options.demo stays
    // false, so the tests of demo further down need no #ifdef.
    app.add_flag("--demo", options.demo,
                 "Update a simulated instrument that runs inside this process");
#endif
    app.add_flag("--history", options.history,
                 "Print the recorded updates, oldest first, a line each (with --json one "
                 "document, with --csv a table with a header row)");
    // Kept for --no-history below, which excludes it: a file to record in and an order to record
    // nothing contradict each other.
    auto* historyFile =
        app.add_option("--history-file", options.historyFile,
                       "Record each update in FILE and read the records from it, instead of "
                       "ZANFER_UPDATE_HISTORY or the default place "
                       "($XDG_STATE_HOME/zanferupdate/history.jsonl, on Windows "
                       "%LOCALAPPDATA%\\ZanferUpdate\\history.jsonl)")
            ->type_name("FILE");
    app.add_flag("--no-history", options.noHistory, "Record nothing in the history")
        ->excludes(historyFile);
    app.add_option("--serial", options.serial,
                   "With --history: only the records of the unit with this serial number")
        ->type_name("SN");
    app.add_flag("--csv", options.csv, "With --history: print the records as CSV (RFC 4180)");
    app.add_option("--read", options.readPath,
                   "Read the flash of the unit on the one --port into FILE, as Intel HEX, and "
                   "program nothing; the unit runs its firmware again afterwards")
        ->type_name("FILE");
    // Taken as text because of the K suffix, which ParseByteCount handles.
    app.add_option("--read-size", readSizeText,
                   "With --read: read only the first N bytes of the flash (decimal, 0x "
                   "hexadecimal, or with K for KiB: 0x20000, 128K); default the whole flash")
        ->type_name("N");
    app.add_option("--backup", options.backupPath,
                   "With an update of one --port: before the first erase, save what it will "
                   "erase to FILE, as Intel HEX; if that fails, nothing is erased")
        ->type_name("FILE");
    app.add_flag("--verify", options.verify,
                 "After programming, read the image's extent back and compare every byte "
                 "before the unit is started; takes about as long again on the wire");
}

// "--trace" alone leaves the text empty; "--trace=N" brings "N".
bool ReadTraceLevel(const std::string& text, CliOptions& options, std::string& error) {
    if (text.empty()) {
        return true;
    }
    // Exactly one character from '1' to '5' passes, so "0", "6", "03" and "10" are all refused.
    // For '3' the subtraction gives 3.
    if (text.size() == 1 && text[0] >= '0' + kTraceLevelMin && text[0] <= '0' + kTraceLevelMax) {
        options.traceLevel = text[0] - '0';
        return true;
    }
    error = "--trace: LEVEL must be a number from 1 to 5, not '" + text + "'";
    return false;
}

// The largest count --read-size takes: the image window, far beyond every part's flash.
constexpr uint64_t kMaxReadBytes = 4u * 1024 * 1024;
// The boot loader reads whole words.
constexpr uint32_t kReadGranule = 4;
// While the boot loader runs, the chip shows its boot block's vectors over the flash's
// first 64 bytes: a read that ends there holds nothing of the unit's own.
constexpr uint32_t kVectorBytesNotReadable = 64;

// --read reads one unit and writes nothing to it; --backup saves one unit's flash to
// one file; --verify goes with what programs.
std::string CheckFlashCombinations(const CliOptions& o) {
    // An empty path stands for an option that was not given. The first rule broken supplies the
    // message, and an empty result means that none was.
    const bool read = !o.readPath.empty();
    const bool backup = !o.backupPath.empty();
    if (read && (o.all || o.parallel || o.watch || !o.imagePath.empty() || o.force)) {
        return "--read reads the flash of one unit and programs nothing: no --all, --parallel, "
               "--watch, --image or --force";
    }
    if (read && (o.info || o.list || o.demo || backup || o.verify)) {
        return "--read takes no --info, --list, --demo, --backup or --verify";
    }
    // Counts the names as typed, before any are resolved: the same port named twice makes 2 and is
    // refused.
    if (read && o.ports.size() != 1) {
        return "--read needs one --port PORT: it writes one unit's flash to one file";
    }
    // A size that was given is never 0, since ParseByteCount refuses that, so any other value than
    // 0 shows that --read-size was used.
    if (o.readSize != 0 && !read) {
        return "--read-size goes with --read";
    }
    if (backup && (o.all || o.parallel || o.watch || o.info || o.list)) {
        return "--backup saves one unit's flash to one file: no --all, --parallel, --watch, "
               "--info or --list";
    }
    // The simulated unit needs no port; CheckCombinations has already refused --demo together with
    // --port.
    if (backup && !o.demo && o.ports.size() != 1) {
        return "--backup needs one --port PORT: it saves one unit's flash to one file";
    }
    // --verify with --read was refused above, and with --history before this function was called.
    if (o.verify && (o.info || o.list)) {
        return "--verify checks what an update programmed: no --info or --list";
    }
    return {};
}

// --history reads the records and updates nothing.
std::string CheckHistoryCombinations(const CliOptions& o) {
    // --json, --csv, --serial and --history-file are left out of this test because they shape what
    // --history prints or where it reads.
    if (o.history && (o.all || !o.ports.empty() || o.list || o.info || o.demo || o.parallel ||
                      o.watch || o.force || o.bypassBootloaderCheck || !o.imagePath.empty() ||
                      !o.readPath.empty() || !o.backupPath.empty() || o.verify)) {
        return "--history reads the records: no --port, --all, --list, --info, --demo or "
               "options of an update";
    }
    if (o.history && o.noHistory) {
        return "--history and --no-history exclude each other";
    }
    // Nothing but the history listing uses these two, so without --history they would be silently
    // ignored.
    if ((o.csv || !o.serial.empty()) && !o.history) {
        return "--csv and --serial go with --history";
    }
    if (o.csv && o.json) {
        return "--csv and --json exclude each other";
    }
    return {};
}

// Combinations that make no sense are refused rather than guessed at.
std::string CheckCombinations(const CliOptions& o) {
    // The order of the tests decides which message the user sees when several rules are broken, as
    // only the first is reported. A new option needs a look at each group here and in both
    // helpers.
    if (!o.ports.empty() && o.all) {
        return "--port and --all exclude each other";
    }
    if (o.list && (o.all || !o.ports.empty() || o.info || o.demo || !o.imagePath.empty())) {
        return "--list takes no port, --info, --image or --demo";
    }
    if (o.demo && (o.all || !o.ports.empty() || o.info)) {
        return "--demo brings its own simulated instrument: no --port, --all or --info";
    }
    if (o.info && (o.force || o.bypassBootloaderCheck)) {
        return "--info programs nothing: no --force or --bypass-bootloader-check";
    }
    // --list and --demo have been ruled out by now, so --info can only be meant for real ports,
    // and it needs to be told which.
    if (o.info && o.ports.empty() && !o.all) {
        return "--info needs --port PORT or --all";
    }
    if (o.parallel && (o.list || o.info || o.demo)) {
        return "--parallel updates ports at once: no --list, --info or --demo";
    }
    // This too counts names as typed. Two names of one port pass here, and ChoosePorts later drops
    // the repeat.
    if (o.parallel && o.ports.size() < 2 && !o.all) {
        return "--parallel needs --all or several --port";
    }
    // These three only fill the ImageRules that go with an image file; the built-in image is
    // chosen without them.
    if (o.imagePath.empty() &&
        (!o.signaturePath.empty() || o.allowUnsigned || o.allowCodeProtection)) {
        return "--signature, --unsigned and --allow-code-protection go with --image";
    }
    // --port is missing from this list because it is allowed: it narrows the watch to those paths.
    if (o.watch && (o.all || o.list || o.info || o.demo || o.parallel)) {
        return "--watch updates every unit as it arrives: no --all, --list, --info, --demo or "
               "--parallel";
    }
    if (o.json && o.quiet) {
        return "--json and --quiet exclude each other";
    }
    // Asked before the flash rules, so that --history with --backup is told that history only
    // reads records, not that --backup needs a port.
    if (std::string history = CheckHistoryCombinations(o); !history.empty()) {
        return history;
    }
    return CheckFlashCombinations(o);
}

// run keeps its default of false, which makes RunCli print err to stderr and return the exit code
// without starting any work.
ParseResult UsageError(const std::string& text) {
    ParseResult result;
    result.exitCode = kExitUsage;
    result.err = "zanfer-update: " + text + "\nRun with --help for more information.\n";
    return result;
}

}  // namespace

namespace {

// Gives -1 for whatever is no digit in the base, signs and spaces included. In base 10 the letters
// a to f fall through to -1 as well, so "1a" is refused without its 0x.
int DigitIn(char c, int base) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (base == 16 && c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (base == 16 && c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The digits' value, kept from growing past the bound (anything above it is refused);
// false when they are no number.
bool DigitsValue(std::string_view digits, int base, uint64_t& value) {
    // Set before the loop, so the caller's variable is overwritten even when the digits turn out
    // to be bad.
    value = 0;
    for (char c : digits) {
        const int digit = DigitIn(c, base);
        if (digit < 0) {
            return false;
        }
        // Holding the value at one above the bound keeps the product small: at most 4194305 * 16 +
        // 15, far inside 64 bits, however many digits follow. Once there it stays there, since
        // another digit only makes it larger.
        value = std::min(value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit),
                         kMaxReadBytes + 1);
    }
    // No digits at all is a failure too; this is what refuses an empty text or a lone "K".
    return !digits.empty();
}

}  // namespace

// Works from the outside in: the suffix is taken off first, then the prefix, and what is left must
// be digits. Both "128K" and "0x20000" give 131072. bytes is written only on success.
bool ParseByteCount(const std::string& text, uint32_t& bytes, std::string& error) {
    std::string_view digits = text;
    uint64_t unit = 1;
    // K is no hexadecimal digit, so the suffix is unambiguous after 0x as well: "0x20K" is 32 *
    // 1024 = 32768.
    if (!digits.empty() && (digits.back() == 'K' || digits.back() == 'k')) {
        unit = 1024;
        digits.remove_suffix(1);
    }
    int base = 10;
    // At least one character must follow the prefix. A bare "0x" stays decimal and fails at the x.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    uint64_t value = 0;
    // Zero is refused because a readSize of 0 already means the whole flash.
    if (!DigitsValue(digits, base, value) || value == 0) {
        error =
            "N must be a number of bytes above 0 (decimal, 0x hexadecimal, or with K for "
            "KiB), not '" +
            text + "'";
        return false;
    }
    // Bounded again after the multiplication: "4096K" gives 4194304 and passes, while "4097K" is
    // held at 4194305 and refused just below.
    value = std::min(value * unit, kMaxReadBytes + 1);
    if (value > kMaxReadBytes) {
        error = "N is larger than any flash (at most 4096K), not '" + text + "'";
        return false;
    }
    // With K this always holds, as 1024 is a multiple of 4; it catches plain counts such as 4098.
    if (value % kReadGranule != 0) {
        error = "N must be a multiple of 4 (the boot loader reads whole words), not '" + text + "'";
        return false;
    }
    // The value is at most 4194304 here, so the narrowing loses nothing.
    bytes = static_cast<uint32_t>(value);
    return true;
}

// The steps build on each other: CLI11 fills the fields, the two texts are turned into numbers,
// and only then are the combinations judged. On failure options may be partly filled, so the
// caller must look at run before using it.
ParseResult ParseCliOptions(int argc, const char* const* argv, const std::string& versionText,
                            CliOptions& options) {
    CLI::App app{Description(), "zanfer-update"};
    app.footer(std::string(kExamples) + kResultsAndExitStatus + platform::kPortListSeparator +
               kFooterEnd);
    app.formatter(std::make_shared<WrappingFormatter>());
    app.set_version_flag("--version", versionText);
    std::string traceText;
    std::string readSizeText;
    AddOptions(app, options, traceText, readSizeText);
    // "/?" is how Windows programs are asked for their help.
    std::vector<const char*> arguments(argv, argv + argc);
#ifdef _WIN32
    // Changes only the pointers in the local copy; the caller's argv is left as it was.
    for (const char*& argument : arguments) {
        if (std::string_view(argument) == "/?") {
            argument = "--help";
        }
    }
#endif
    // CLI11 reports by exception, so everything after this block can rely on a command line that
    // it accepted.
    try {
        app.parse(static_cast<int>(arguments.size()), arguments.data());
    } catch (const CLI::ParseError& e) {
        // --help and --version arrive here too, as "errors" with exit code 0.
        std::ostringstream out;
        std::ostringstream err;
        ParseResult result;
        // exit() sorts the text into out or err and returns CLI11's own code. Those codes are
        // folded into 0 or 2 so that the documented exit statuses hold.
        result.exitCode = app.exit(e, out, err) == 0 ? kExitAllDone : kExitUsage;
        result.out = out.str();
        result.err = err.str();
        return result;
    }
    std::string error;
    // Decided by the count, since --trace without a level leaves traceText empty just as no
    // --trace does.
    options.trace = app.count("--trace") > 0;
    if (!ReadTraceLevel(traceText, options, error)) {
        return UsageError(error);
    }
    // Without the count test an absent option would be parsed as an empty text and refused.
    if (app.count("--read-size") > 0 && !ParseByteCount(readSizeText, options.readSize, error)) {
        return UsageError("--read-size: " + error);
    }
    // The count matters here as well: without the option readSize is 0, which would fall under the
    // limit. Together with the multiple of 4 this makes 68 the smallest size accepted.
    if (app.count("--read-size") > 0 && options.readSize <= kVectorBytesNotReadable) {
        return UsageError(
            "--read-size: N must be more than 64: the boot loader shows its own "
            "vectors over the flash's first 64 bytes, not '" +
            readSizeText + "'");
    }
    // Must follow the size parsing, because the --read-size rule looks at readSize.
    error = CheckCombinations(options);
    if (!error.empty()) {
        return UsageError(error);
    }
    // out and err stay empty, so RunCli prints nothing before it goes to work.
    ParseResult result;
    result.run = true;
    return result;
}

}  // namespace cli
