#pragma once
// The update sequence's handle on an instrument running its normal firmware: opens its
// port, identifies it by the maker's name in the answer to "*IDN?", reads five
// descriptive texts, and offers a query (one reply line) and a send (no reply).
// Used by one thread; every exchange blocks for at most its time-out plus the write,
// and, when its reply came late, the wait for the rest of that reply.

#include <array>
#include <string>

#include "link/Serial.h"

class CInstrument : public CSerial {
public:
    // How the last query's reply came: its line ended within the time-out; it missed the
    // time-out (what came of it was waited for and dropped); nothing came at all.
    enum class ReplyTiming { InTime, Late, None };

    CInstrument() = default;
    ~CInstrument() override;

    // The facade's plain opens stay reachable beside the ones below.
    using CSerial::Open;
    using CSerial::OpenDevice;

    // Closes any link, opens the port by its number in the port catalog and, with
    // identify set, returns the result of Identify.
    bool Open(int port, int baud, bool identify);
    // The same by device path (the catalog entry's devicePath).
    bool OpenDevice(const std::string& path, int baud, bool identify);
    // Close is the facade's: the link is closed, the five texts are kept.

    // Purges, writes the command as given (with its own line ends) and returns the
    // reply line, cut to kMaxReplyText (LinkTiming.h); empty when the link is not open or
    // nothing came in time. A reply that misses the time-out is waited for and dropped
    // before this returns, so it never becomes the next query's reply; once one has, every
    // later query of this link waits at least kSlowReplyTimeout.
    std::string Query(const char* command, int timeoutMs);
    // Purges and writes the command. No reply is read, so there is nothing to wait for:
    // whatever the instrument answers is discarded by the next exchange's purge. True
    // when the transport's Write counted the whole command (an empty one always is): a
    // serial port counts every byte once it was open as the write began, also a byte it
    // could not send (a cable pulled mid-command shows at the next exchange); a network
    // link counts what one send took. False when no link is open. The discovery, which
    // sends its last command this way before it closes the link, does not look at it:
    // the programming that follows finds a dead port itself.
    bool Send(const char* command);
    // Terminal off, up to three identification queries, then the five descriptive
    // queries. False when no reply named one of the makers. Where the identification's
    // reply does not name the model, serial number and version that the single queries
    // returned, or a reply came late, all of it is asked again with kSlowReplyTimeout.
    bool Identify();

    ReplyTiming LastReplyTiming() const { return m_eLastReply; }
    // Some reply on this link came after its time-out.
    bool AnsweredLate() const { return m_bAnsweredLate; }
    // After an Identify that returned true: every reply came in time and the
    // identification's reply agrees with the single queries. False means the instrument
    // answers too slowly or inconsistently for its texts to be trusted.
    bool IdentityAgrees() const { return m_bIdentityAgrees; }

    std::string m_strIdentification;  // the accepted reply to "*IDN?"
    std::string m_strSerialNumber;
    std::string m_strVersion;
    std::string m_strModel;
    std::string m_strBuild;
    std::string m_strCalDate;

private:
    // Query; with waitWhenSilent false a reply of which nothing at all came in time is
    // not waited for: for the last identification attempt, after which no other command
    // follows unless its reply named a maker.
    std::string Exchange(const char* command, int timeoutMs, bool waitWhenSilent);
    bool DropLateReply();
    bool AskIdentification(int timeoutMs, std::string& reply);
    struct IdentityReplies {
        std::string identification;
        std::array<std::string, 5> descriptions;
        bool inTime = true;  // no reply of the pass came late
        bool Agree() const;
    };
    bool AskAll(int timeoutMs, IdentityReplies& replies);

    ReplyTiming m_eLastReply = ReplyTiming::None;
    bool m_bAnsweredLate = false;
    bool m_bIdentityAgrees = false;
};

// What is kept of a reply line: at most kMaxReplyText characters of it; a longer one is
// cut there and followed by " [cut: N bytes]" with its whole length.
std::string CapReplyText(const std::string& text);

// Whether an identification reply ("maker,model,serial number,version", the fields after
// the maker each optional) names the model, serial number and version given; fields it
// lacks are not compared, blanks around a field do not count.
bool IdentificationAgrees(const std::string& identification, const std::string& model,
                          const std::string& serialNumber, const std::string& version);
