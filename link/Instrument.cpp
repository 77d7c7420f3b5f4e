#include "link/Instrument.h"

#include <array>
#include <cstring>
#include <string_view>

#include "link/LinkTiming.h"

namespace {

constexpr int kIdentifyAttempts = 3;

// Switches off the instrument's interactive terminal echo; its answer is not read.
constexpr const char* kTerminalOff = "\r\nTERMINAL OFF\r\n";
constexpr const char* kIdentifyQuery = "*IDN?\r\n";

// The makers whose instruments of this family are accepted, matched case-sensitively
// over the whole name at the start of the identification reply.
constexpr std::array<std::string_view, 3> kMakerNames = {"Zanfer", "Oculimbra", "Tremvik"};

bool NamesKnownMaker(const std::string& reply) {
    for (std::string_view name : kMakerNames) {
        if (reply.starts_with(name)) {
            return true;
        }
    }
    return false;
}

}  // namespace

CInstrument::~CInstrument() {
    CSerial::Close();
}

bool CInstrument::Open(int port, int baud, bool identify) {
    Close();
    if (!CSerial::Open(port, baud)) {
        return false;
    }
    return identify ? Identify() : true;
}

bool CInstrument::OpenDevice(const std::string& path, int baud, bool identify) {
    Close();
    if (!CSerial::OpenDevice(path, baud)) {
        return false;
    }
    return identify ? Identify() : true;
}

// The purge drops what came before the command: left-over line feeds, unsolicited
// text, late replies to earlier commands.
std::string CInstrument::Query(const char* command, int timeoutMs) {
    Purge();
    if (WriteString(command) != static_cast<int>(std::strlen(command))) {
        return {};
    }
    return ReadLine(timeoutMs);
}

// Whatever the instrument answers is discarded by the next exchange's purge.
bool CInstrument::Send(const char* command) {
    Purge();
    return WriteString(command) == static_cast<int>(std::strlen(command));
}

bool CInstrument::Identify() {
    Send(kTerminalOff);
    bool known = false;
    for (int attempt = 0; attempt < kIdentifyAttempts && !known; ++attempt) {
        known = NamesKnownMaker(Query(kIdentifyQuery, kInstrumentReplyTimeoutMs));
    }
    if (!known) {
        return false;
    }
    m_strSerialNumber = Query("SN?\n", kInstrumentReplyTimeoutMs);
    m_strModel = Query("MODEL?\n", kInstrumentReplyTimeoutMs);
    m_strVersion = Query("VER?\n", kInstrumentReplyTimeoutMs);
    m_strBuild = Query("BUILD?\n", kInstrumentReplyTimeoutMs);
    m_strCalDate = Query("CALDATE?\n", kInstrumentReplyTimeoutMs);
    return true;
}
