#pragma once
// How the instrument link shows a message to the user (the network transport's socket
// failures). The same shape as the update sequence's interface, so that a front end
// can serve both with one object. Without a sink the text goes to DebugOutput only.

#include <string>

class MessageSink {
public:
    virtual ~MessageSink() = default;
    // Shows the text with an OK button and returns when the user has closed it.
    virtual void ShowMessage(const std::string& text) = 0;
};

// Process-wide; the sink must outlive its use. Returns the previous sink.
MessageSink* SetLinkMessageSink(MessageSink* sink);
// Shows the text through the current sink.
void ShowLinkMessage(const std::string& text);
