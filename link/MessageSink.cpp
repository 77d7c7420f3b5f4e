/*
 * Gives link messages one outlet: the given sink, or else DebugOutput.
 */
#include "link/MessageSink.h"

#include "platform/DebugOutput.h"

void ShowLinkMessage(MessageSink* sink, const std::string& text) {
    if (sink != nullptr) {
        sink->ShowMessage(text);
        return;
    }
    platform::DebugOutput(text);
}
