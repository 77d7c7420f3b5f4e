/*
 * Builds one line from the chunks that a reader function delivers. Each pass reads with the time
 * still left and lets TakeChunk append the bytes until a terminator turns up. Text gathered before
 * a time-out or a failed link is still returned, so only the ended flag tells a whole line from a
 * partial one.
 */
#include "link/LineRule.h"

#include <chrono>
#include <vector>

#include "platform/Deadline.h"

namespace {

constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';

// Appends the chunk's bytes to the line; true when a terminator ended it.
bool TakeChunk(const char* chunk, int count, bool lfEndsLine, std::string& line) {
    for (int i = 0; i < count; ++i) {
        char c = chunk[i];
        if (c == kCarriageReturn || (c == kLineFeed && lfEndsLine)) {
            return true;
        }
        // Without lfEndsLine, "\nOK\r" gives "OK".
        if (c != kLineFeed) {
            line.push_back(c);
        }
    }
    return false;
}

}  // namespace

std::string ReadLineByRule(const ChunkReader& read, int chunkSize, bool lfEndsLine, int timeoutMs,
                           bool* ended) {
    const bool waits = timeoutMs > 0;
    const platform::Deadline deadline(std::chrono::milliseconds(waits ? timeoutMs : 0));
    const std::chrono::milliseconds whole(waits ? timeoutMs : 0);
    std::vector<char> chunk(static_cast<std::size_t>(chunkSize > 0 ? chunkSize : 1));
    std::string line;
    if (ended != nullptr) {
        *ended = false;
    }
    for (;;) {
        const int waitMs = waits ? deadline.RemainingMs(whole) : 0;
        const int got = read(chunk.data(), static_cast<int>(chunk.size()), waitMs);
        if (got > 0 && TakeChunk(chunk.data(), got, lfEndsLine, line)) {
            if (ended != nullptr) {
                *ended = true;
            }
            return line;
        }
        // With a time-out, an empty read alone does not end the line; the loop reads again until
        // the deadline has passed.
        if (got < 0 || (got == 0 && !waits) || (waits && deadline.Expired())) {
            return line;
        }
    }
}
