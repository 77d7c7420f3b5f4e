#include "fuzz/ReplyPeer.h"

#include <poll.h>
#include <unistd.h>

namespace fuzzsupport {

namespace {

// A host that stays silent this long has stopped without closing its end; longer than
// any wait of the code under test (the download's longest receive budget is 5 s).
constexpr int kHostSilenceMs = 30000;
constexpr size_t kReadBytes = 256;

// Takes the first whole line off pending. A line ends with a line feed; a '?' at the
// start of a line is a line of its own, since the ISP boot loader's probe carries no
// line end.
bool TakeLine(std::string& pending, std::string& line) {
    if (!pending.empty() && pending[0] == '?') {
        line.assign(1, '?');
        pending.erase(0, 1);
        return true;
    }
    size_t end = pending.find('\n');
    if (end == std::string::npos) {
        return false;
    }
    line = pending.substr(0, end + 1);
    pending.erase(0, end + 1);
    return true;
}

}  // namespace

ReplyPeer::~ReplyPeer() {
    Join();
}

void ReplyPeer::Start(Responder responder) {
    m_responder = std::move(responder);
    m_thread = std::thread([this] { Serve(); });
}

void ReplyPeer::Join() {
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void ReplyPeer::Serve() {
    std::string pending;
    std::string line;
    for (;;) {
        pollfd pfd{m_pty.MasterFd(), POLLIN, 0};
        if (::poll(&pfd, 1, kHostSilenceMs) <= 0) {
            return;
        }
        char buffer[kReadBytes];
        ssize_t got = ::read(m_pty.MasterFd(), buffer, sizeof buffer);
        if (got <= 0) {
            return;  // the host closed the slave side
        }
        pending.append(buffer, static_cast<size_t>(got));
        while (TakeLine(pending, line)) {
            if (!Answer(line)) {
                return;
            }
        }
    }
}

// False once the peer has hung up.
bool ReplyPeer::Answer(const std::string& line) {
    PeerReply reply = m_responder(line);
    if (reply.kind == PeerReply::Kind::HangUp) {
        m_pty.HangUp();
        return false;
    }
    if (reply.kind == PeerReply::Kind::Answer) {
        m_pty.Send(reply.text);
    }
    return true;
}

}  // namespace fuzzsupport
