// A program of its own that appends records to one history, as each zanfer-update does:
// several of them at once show that the lock keeps every record whole.
// Usage: zanfer-history-writer FILE WRITER COUNT

#include <cstdio>
#include <cstdlib>
#include <string>

#include "update/History.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: zanfer-history-writer FILE WRITER COUNT\n", stderr);
        return 2;
    }
    History history(argv[1]);
    const std::string writer = argv[2];
    const int count = std::atoi(argv[3]);
    for (int i = 0; i < count; ++i) {
        HistoryRecord record;
        record.time = "2026-01-01T00:00:00.000Z";
        record.serialNumber = "W" + writer;
        record.model = "6800";
        record.port = "port" + writer;
        record.result = "programmed";
        record.code = i;  // the record's number within its writer
        // Long enough that one record is many writes' worth if the lock were not kept.
        record.image.sha256 = std::string(64, static_cast<char>('a' + i % 6));
        std::string tell;
        if (!history.Append(record, tell)) {
            std::fprintf(stderr, "record %d: %s\n", i, history.Failure().c_str());
            return 1;
        }
    }
    return 0;
}
