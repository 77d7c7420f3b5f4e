/*
 * Cuts a fuzz input into its header and answers, and gives the harnesses their shared text checks,
 * message-dropping trace and abort on failure.
 */
#include "fuzz/FuzzSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace fuzzsupport {

bool SplitFramed(const uint8_t* data, size_t size, size_t headerBytes, FramedInput& input) {
    if (size < headerBytes) {
        return false;
    }
    input.header.assign(data, data + headerBytes);
    input.chunks.clear();
    size_t at = headerBytes;
    while (at < size) {
        // The clamp keeps a chunk inside the input: with size 5, at 1 and a length byte of 9,
        // three bytes are taken and at becomes 5, ending the loop. A zero length byte gives an
        // empty chunk and still advances by one.
        size_t length = std::min<size_t>(data[at], size - at - 1);
        input.chunks.emplace_back(reinterpret_cast<const char*>(data + at + 1), length);
        at += 1 + length;
    }
    return true;
}

size_t CountOf(const std::string& text, char c) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), c));
}

bool HasHighByte(const std::string& text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return (static_cast<unsigned char>(c) & 0x80) != 0; });
}

IspTrace DroppedIspTrace(int32_t level, int32_t floor) {
    IspTrace trace;
    trace.level = level;
    trace.floor = floor;
    trace.sink = [](const std::string&) {};
    return trace;
}

void AbortIfBroken(const char* target, const std::string& broken) {
    if (!broken.empty()) {
        std::fprintf(stderr, "%s: %s\n", target, broken.c_str());
        std::abort();
    }
}

}  // namespace fuzzsupport
