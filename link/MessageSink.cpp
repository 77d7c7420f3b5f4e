#include "link/MessageSink.h"

#include <atomic>

#include "platform/DebugOutput.h"

namespace {

std::atomic<MessageSink*> g_sink{nullptr};

}  // namespace

MessageSink* SetLinkMessageSink(MessageSink* sink) {
    return g_sink.exchange(sink);
}

void ShowLinkMessage(const std::string& text) {
    if (MessageSink* sink = g_sink.load()) {
        sink->ShowMessage(text);
        return;
    }
    platform::DebugOutput(text);
}
