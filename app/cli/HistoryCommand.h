#pragma once
// zanfer-update --history: the recorded updates, oldest first, as lines for people, one
// JSON document or a CSV table for a spreadsheet.

#include <string>
#include <vector>

#include "app/cli/CliOptions.h"
#include "update/History.h"

namespace cli {

// One line per record: the time, the serial number, the version before -> after and the
// result word (with the code where there is one to quote).
std::string HistoryText(const std::vector<HistoryRecord>& records);
// RFC 4180: a header row, then a row per record; CRLF line ends; a field that holds a
// comma, a quote or a line end is quoted, with its quotes doubled.
std::string HistoryCsv(const std::vector<HistoryRecord>& records);
// {"file": ..., "records": [...], "skipped": [...]}
std::string HistoryDocument(const std::string& path, const HistoryContents& contents);

// Prints the history that --history-file, ZANFER_UPDATE_HISTORY or the default place
// names (with --serial only that unit's records); every line skipped is named on stderr.
// Returns the exit status: 0, or 1 when the history could not be read.
int HistoryCommand(const CliOptions& options);

}  // namespace cli
