#include "fuzz/FuzzSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "isp/IspLineIo.h"

namespace fuzzsupport {

bool SplitFramed(const uint8_t* data, size_t size, size_t headerBytes, FramedInput& input) {
    if (size < headerBytes) {
        return false;
    }
    input.header.assign(data, data + headerBytes);
    input.chunks.clear();
    size_t at = headerBytes;
    while (at < size) {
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

DroppedDebugOutput::DroppedDebugOutput(int32_t ispLevel, int32_t ispFloor)
    : m_previous(platform::SetDebugSink([](const std::string&) {})),
      m_level(IspDebugLevel()),
      m_floor(IspDebugLevelFloor()) {
    IspSetDebugLevel(ispLevel);
    IspSetDebugLevelFloor(ispFloor);
}

DroppedDebugOutput::~DroppedDebugOutput() {
    IspSetDebugLevel(m_level);
    IspSetDebugLevelFloor(m_floor);
    platform::SetDebugSink(m_previous);
}

void AbortIfBroken(const char* target, const std::string& broken) {
    if (!broken.empty()) {
        std::fprintf(stderr, "%s: %s\n", target, broken.c_str());
        std::abort();
    }
}

}  // namespace fuzzsupport
