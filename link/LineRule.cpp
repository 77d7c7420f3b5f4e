#include "link/LineRule.h"

#include <chrono>
#include <thread>
#include <vector>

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
        if (c != kLineFeed) {
            line.push_back(c);
        }
    }
    return false;
}

}  // namespace

std::string ReadLineByRule(const ChunkReader& read, int chunkSize, bool lfEndsLine, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    std::vector<char> chunk(static_cast<std::size_t>(chunkSize > 0 ? chunkSize : 1));
    std::string line;
    for (;;) {
        int got = read(chunk.data(), static_cast<int>(chunk.size()));
        if (got > 0 && TakeChunk(chunk.data(), got, lfEndsLine, line)) {
            return line;
        }
        if (got <= 0) {
            if (timeoutMs <= 0) {
                return line;
            }
            std::this_thread::sleep_for(kLineEmptyPollSleep);
        }
        if (timeoutMs > 0 && Clock::now() - start > std::chrono::milliseconds(timeoutMs)) {
            return line;
        }
    }
}
