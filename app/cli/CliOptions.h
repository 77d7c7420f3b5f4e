#pragma once
// What the command line asks zanfer-update to do, and the parser that reads it.
// Parsing never exits the process: the caller prints the texts and ends with the code.

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

// Exit statuses that scripts and production lines rely on.
constexpr int kExitAllDone = 0;     // every port programmed or already at the carried build
constexpr int kExitPortFailed = 1;  // at least one port failed
constexpr int kExitUsage = 2;       // the command line (or a file it names) is not usable
// Stopped by a request to stop: 128 plus its signal's number (InterruptGuard::ExitStatus).

struct CliOptions {
    std::vector<std::string> ports;  // device paths or catalog names, in the order given
    bool all = false;
    bool parallel = false;  // the ports at once rather than in turn
    bool watch = false;     // update every unit that arrives, until asked to stop
    bool list = false;
    bool info = false;
    bool demo = false;
    bool force = false;
    bool bypassBootloaderCheck = false;
    bool fast = false;                 // stream the data lines
    bool noFast = false;               // never stream them (by default the run chooses)
    std::string imagePath;             // empty: the built-in image
    std::string signaturePath;         // empty: the image's path with .minisig added
    bool allowUnsigned = false;        // an image without a trusted signature goes on
    bool allowCodeProtection = false;  // an image that sets code read protection goes on
    bool trace = false;
    int traceLevel = 0;  // 0: only what the programmer's own levels let through
    bool json = false;
    bool quiet = false;
    bool history = false;     // print the recorded updates
    std::string historyFile;  // empty: ZANFER_UPDATE_HISTORY, else the default place
    bool noHistory = false;   // record nothing
    std::string serial;       // with --history: only this unit's records
    bool csv = false;         // with --history: as CSV
    std::string readPath;     // --read: the unit's flash goes to this file; nothing is programmed
    uint32_t readSize = 0;    // --read-size in bytes; 0: the part's whole flash
    std::string backupPath;   // --backup: with an update, what it will erase is saved here first
    bool verify = false;      // --verify: the image read back and compared before the final Go
};

// A size in bytes as --read-size takes it: decimal or 0x hexadecimal, with an optional
// K (times 1024); more than 0, a multiple of 4 and at most 4 MiB. False with the reason.
bool ParseByteCount(const std::string& text, uint32_t& bytes, std::string& error);

struct ParseResult {
    bool run = false;  // false: print the texts and end with exitCode
    int exitCode = kExitAllDone;
    std::string out;  // for stdout (help, version)
    std::string err;  // for stderr (usage errors)
};

// Reads argv into options. versionText is what --version prints.
ParseResult ParseCliOptions(int argc, const char* const* argv, const std::string& versionText,
                            CliOptions& options);

}  // namespace cli
