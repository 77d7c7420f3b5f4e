/*
 * Turns recorded updates into a listing, a CSV table or a JSON document and prints one of them.
 * The path is resolved first, then the file is read, its warnings go to stderr, the records are
 * narrowed by serial number, and one formatter builds the whole output as a string for stdout. The
 * formatters touch no files or streams, so they can be called with records from anywhere.
 * Throughout, an empty string or a negative number means a value that was not recorded.
 */
#include "app/cli/HistoryCommand.h"

#include <cstdio>
#include <system_error>

#include "app/cli/Json.h"
#include "app/cli/Text.h"
#include "update/BuiltInFirmware.h"

namespace cli {
namespace {

// A dash holds the place of a missing value, so the parts of a text line stay in the same order
// and count.
std::string Unknown(const std::string& text) {
    return text.empty() ? "-" : text;
}

// Either half may be missing on its own: an empty version with build 600 gives "? (...)" around
// the build text, a version with build -1 gives the version alone, and neither gives a single "?".
std::string Firmware(const std::string& version, int64_t build) {
    if (version.empty() && build < 0) {
        return "?";
    }
    std::string text = version.empty() ? "?" : version;
    if (build >= 0) {
        text += " (" + BuildText(static_cast<int>(build)) + ")";
    }
    return text;
}

// Zero is a real value and prints as "0"; a negative one leaves the CSV cell empty, so a
// spreadsheet doesn't take -1 for a measurement.
std::string Number(int64_t value) {
    return value < 0 ? std::string() : std::to_string(value);
}

// Rounds to a fixed number of places: 12.3456 with 3 digits gives "12.346". A negative value
// leaves the cell empty, as in Number.
std::string Decimal(double value, int digits) {
    if (value < 0) {
        return {};
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

// A field without special characters passes unchanged. Otherwise it is wrapped in quotes and each
// inner quote is written twice: the four characters a"b, become "a""b,". Line ends inside the
// quotes are kept as they are.
std::string CsvField(const std::string& field) {
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
        return field;
    }
    std::string quoted = "\"";
    for (char c : field) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

// The comma goes before each field but the first, so no row ends in a stray separator.
std::string CsvRow(const std::vector<std::string>& fields) {
    std::string row;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        row += (i == 0 ? "" : ",") + CsvField(fields[i]);
    }
    return row + "\r\n";
}

// The names pair with the values of CsvFields by position alone: 31 in each list. Nothing checks
// this, so a column added, removed or moved here must change at the same place there, or later
// values land under the wrong heading.
const std::vector<std::string>& CsvHeader() {
    static const std::vector<std::string> kHeader = {"time",
                                                     "program_version",
                                                     "program_release",
                                                     "host",
                                                     "user",
                                                     "port",
                                                     "device",
                                                     "usb_vendor_id",
                                                     "usb_product_id",
                                                     "usb_serial",
                                                     "serial_number",
                                                     "model",
                                                     "version_before",
                                                     "build_before",
                                                     "version_after",
                                                     "build_after",
                                                     "image_built_in",
                                                     "image_file",
                                                     "image_sha256",
                                                     "image_signature",
                                                     "image_key_id",
                                                     "image_trusted_comment",
                                                     "result",
                                                     "code",
                                                     "duration_seconds",
                                                     "link_latency_ms",
                                                     "transfer_mode",
                                                     "restart_in_s",
                                                     "done_time",
                                                     "backup_file",
                                                     "backup_sha256"};
    return kHeader;
}

// Must keep the order of CsvHeader. Values are returned raw; CsvRow does the quoting.
std::vector<std::string> CsvFields(const HistoryRecord& r) {
    return {r.time,
            r.programVersion,
            r.programRelease,
            r.host,
            r.user,
            r.port,
            r.device,
            r.usbVendorId,
            r.usbProductId,
            r.usbSerial,
            r.serialNumber,
            r.model,
            r.versionBefore,
            Number(r.buildBefore),
            r.versionAfter,
            Number(r.buildAfter),
            r.image.builtIn ? "true" : "false",
            r.image.fileName,
            r.image.sha256,
            r.image.signature,
            r.image.keyId,
            r.image.trustedComment,
            r.result,
            Number(r.code),
            Decimal(r.durationSeconds, 3),
            Decimal(r.linkLatencyMs, 1),
            r.transferMode,
            Number(r.restartInSeconds),
            r.doneTime,
            r.backupFile,
            r.backupSha256};
}

// An empty serial means no filter. Otherwise the match is exact, including case, and the kept
// records stay in their order. Records are moved out of the by-value parameter, so the caller
// gives up its list by passing it with std::move.
std::vector<HistoryRecord> OfSerial(std::vector<HistoryRecord> records, const std::string& serial) {
    if (serial.empty()) {
        return records;
    }
    std::vector<HistoryRecord> chosen;
    for (HistoryRecord& record : records) {
        if (record.serialNumber == serial) {
            chosen.push_back(std::move(record));
        }
    }
    return chosen;
}

}  // namespace

std::string HistoryText(const std::vector<HistoryRecord>& records) {
    std::string text;
    for (const HistoryRecord& r : records) {
        std::string result = r.result;
        // Zero and negative codes are left out here, whereas the CSV still shows a code of 0.
        if (r.code > 0) {
            result += " (EC " + std::to_string(r.code) + ")";
        }
        if (!r.backupFile.empty()) {
            result += "  backup " + r.backupFile + " (SHA-256 " + Unknown(r.backupSha256) + ")";
        }
        // The line end is added outside VisibleText, so that it isn't treated as part of the
        // record's own text.
        text += VisibleText(r.time + "  " + Unknown(r.serialNumber) + "  " +
                            Firmware(r.versionBefore, r.buildBefore) + " -> " +
                            Firmware(r.versionAfter, r.buildAfter) + "  " + result) +
                "\n";
    }
    return text;
}

std::string HistoryCsv(const std::vector<HistoryRecord>& records) {
    std::string csv = CsvRow(CsvHeader());
    for (const HistoryRecord& record : records) {
        csv += CsvRow(CsvFields(record));
    }
    return csv;
}

// Expects records already filtered by the caller. The skipped list carries the reader's warnings
// for the whole file, whatever serial number was asked for.
std::string HistoryDocument(const std::string& path, const HistoryContents& contents) {
    Json records = Json::array();
    for (const HistoryRecord& record : contents.records) {
        records.push_back(HistoryJson(record));
    }
    Json skipped = Json::array();
    for (const std::string& warning : contents.warnings) {
        skipped.push_back(JsonText(warning));
    }
    Json document = Json::object();
    document["file"] = JsonText(path);
    document["records"] = std::move(records);
    document["skipped"] = std::move(skipped);
    return JsonDocument(document);
}

int HistoryCommand(const CliOptions& options) {
    const std::string path = HistoryPath(options.historyFile);
    if (path.empty()) {
        fputs(
            "zanfer-update: no place for the history is known: name it with --history-file "
            "or ZANFER_UPDATE_HISTORY\n",
            stderr);
        return kExitPortFailed;
    }
    HistoryContents contents;
    std::error_code error;
    if (!ReadHistory(path, contents, error)) {
        // A history that doesn't exist yet is no failure: a notice is given and the run goes on to
        // print its output with status 0. With no records, the CSV is then just its header row and
        // the JSON document has an empty "records" array. Other read errors end the command here.
        if (error != std::errc::no_such_file_or_directory) {
            fputs(("zanfer-update: cannot read the history " + path + ": " + error.message() + "\n")
                      .c_str(),
                  stderr);
            return kExitPortFailed;
        }
        fputs(("Notice: no history at " + path + " yet.\n").c_str(), stderr);
    }
    for (const std::string& warning : contents.warnings) {
        fputs(("Warning: " + VisibleText(warning) + "\n").c_str(), stderr);
    }
    // Filtering before the format is chosen makes the serial number apply to all three outputs
    // alike.
    contents.records = OfSerial(std::move(contents.records), options.serial);
    // JSON wins when both the json and csv options are set.
    std::string out = options.json  ? HistoryDocument(path, contents)
                      : options.csv ? HistoryCsv(contents.records)
                                    : HistoryText(contents.records);
    fputs(out.c_str(), stdout);
    return kExitAllDone;
}

}  // namespace cli
