#pragma once
// The update sequence's handle on an instrument running its normal firmware: opens its
// port, identifies it by the maker's name in the answer to "*IDN?", reads five
// descriptive texts, and offers a query (one reply line) and a send (no reply).
// Used by one thread; every exchange blocks for at most its time-out plus the write.

#include <string>

#include "link/Serial.h"

class CInstrument : public CSerial {
public:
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
    // reply line; empty when the link is not open or nothing came in time.
    std::string Query(const char* command, int timeoutMs);
    // Purges and writes the command; true when all of it was written. No reply is read,
    // so there is nothing to wait for: whatever the instrument answers is discarded by
    // the next exchange's purge.
    bool Send(const char* command);
    // Terminal off, up to three identification queries, then the five descriptive
    // queries. False when no reply named one of the makers.
    bool Identify();

    std::string m_strSerialNumber;
    std::string m_strVersion;
    std::string m_strModel;
    std::string m_strBuild;
    std::string m_strCalDate;
};
