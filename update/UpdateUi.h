#pragma once
// How the update sequence talks to the user: it shows a message and waits until the
// user has read it, and tells a front end that follows the run as it happens of each
// status, message and port's end. The dialog, the command line and the tests each
// supply their own.

#include <string>

struct PortReport;

class UpdateUi {
public:
    virtual ~UpdateUi() = default;
    // Called on the worker thread; returns when the user has closed the message.
    // Only the plain OK style is ever used by the sequence.
    virtual void ShowMessage(const std::string& text) = 0;
    // Called on the worker thread each time the status line changes, for front ends
    // that follow it as it happens rather than by polling the run state.
    virtual void StatusChanged(const std::string& /*text*/) {}
    // Called on the worker thread for the status texts the sequence sets between its
    // messages ("Connecting to ..."), and only for those: a front end that prints
    // messages itself need not tell a message from a step by its text.
    virtual void StepStatus(const std::string& /*text*/) {}
    // Called on the worker thread for every message the sequence reports, in both modes
    // and before ShowMessage, for front ends that print messages as they come.
    virtual void MessageReported(const std::string& /*text*/) {}
    // Called on the worker thread when a port's sequence has ended, after its last
    // message, for front ends that add what they know about how it ended (why a port
    // would not open, for one). A port that an exception ends gets no call.
    virtual void PortFinished(const PortReport& /*report*/) {}
};
