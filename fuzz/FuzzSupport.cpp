#include "fuzz/FuzzSupport.h"

#include <cstdio>
#include <cstdlib>

#include "isp/IspLineIo.h"

namespace fuzzsupport {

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
