#include "app/cli/Trace.h"

#include "isp/IspLineIo.h"
#include "platform/DebugOutput.h"

namespace cli {

TraceSetting::TraceSetting(bool on, int level) : m_on(on) {
    if (!m_on)
        return;
    platform::SetDebugOutputToSystem();
    IspSetDebugLevelFloor(level);
}

TraceSetting::~TraceSetting() {
    if (!m_on)
        return;
    IspSetDebugLevelFloor(0);
    platform::SetDebugSink({});
}

}  // namespace cli
