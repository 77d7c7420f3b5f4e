#pragma once
// The far end of a serial line for the reply fuzz targets: a thread on the master side
// of a real pseudo-terminal that splits what the host writes into lines and answers
// each line as a responder decides. The code under test opens the slave side as it
// would open an instrument's port.

#include <functional>
#include <string>
#include <thread>

#include "tests/support/PtyPair.h"

namespace fuzzsupport {

struct PeerReply {
    enum class Kind {
        Answer,  // write the text
        Silent,  // answer nothing
        HangUp,  // close the master: the host sees the device gone
    };
    Kind kind = Kind::Silent;
    std::string text;
};

// Called in the peer's thread with each line the host wrote, line end included.
using Responder = std::function<PeerReply(const std::string& line)>;

class ReplyPeer {
public:
    ReplyPeer() = default;
    ~ReplyPeer();
    ReplyPeer(const ReplyPeer&) = delete;
    ReplyPeer& operator=(const ReplyPeer&) = delete;

    bool IsValid() const { return m_pty.IsValid(); }
    const std::string& SlavePath() const { return m_pty.SlavePath(); }
    // The master end, for writes and reads before Start.
    testsupport::PtyPair& Pty() { return m_pty; }

    void Start(Responder responder);
    // Waits for the thread, which ends once the host has closed the slave side or the
    // peer has hung up.
    void Join();

private:
    void Serve();
    bool Answer(const std::string& line);

    testsupport::PtyPair m_pty;
    Responder m_responder;
    std::thread m_thread;
};

}  // namespace fuzzsupport
