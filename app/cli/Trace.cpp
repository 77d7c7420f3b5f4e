#include "app/cli/Trace.h"

#include "isp/IspLineIo.h"
#include "platform/DebugOutput.h"

namespace cli {

TraceSetting::TraceSetting(bool on, int level) : m_on(on) {
    if (!m_on)
        return;
    platform::SetDebugOutputToStderr();
    (void)level;  // TODO floor
}

TraceSetting::~TraceSetting() {
    if (!m_on)
        return;
    platform::SetDebugSink({});
}

}  // namespace cli
