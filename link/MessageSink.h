#pragma once
// How the instrument link shows a message to the user (the network transport's socket
// failures). The same shape as the update sequence's interface, so that a front end
// can serve both with one object. Each link object is given its owner's sink; without
// one the text goes to DebugOutput only.

#include <string>

class MessageSink {
public:
    virtual ~MessageSink() = default;
    // Shows the text with an OK button and returns when the user has closed it.
    virtual void ShowMessage(const std::string& text) = 0;
};

// Shows the text through the sink, or writes it to DebugOutput when there is none.
void ShowLinkMessage(MessageSink* sink, const std::string& text);
