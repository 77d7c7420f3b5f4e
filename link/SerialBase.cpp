#include "link/SerialBase.h"

#include <cctype>
#include <climits>
#include <cstring>

namespace {

// Takes the token that starts at pos: skips a run of delimiters, then takes the run
// of non-delimiters and moves pos past the one delimiter that ends it (or past the
// end of the text). npos marks that the text ended before a token started.
std::string NextToken(const std::string& text, char delimiter, std::size_t& pos) {
    if (pos == std::string::npos || pos >= text.size()) {
        pos = std::string::npos;
        return {};
    }
    std::size_t start = text.find_first_not_of(delimiter, pos);
    if (start == std::string::npos) {
        pos = std::string::npos;
        return {};
    }
    std::size_t end = text.find(delimiter, start);
    if (end == std::string::npos) {
        end = text.size();
    }
    pos = end + 1;
    return text.substr(start, end - start);
}

}  // namespace

bool ParseConnectionString(const std::string& connection, ConnectionTokens& tokens) {
    std::size_t pos = 0;
    tokens.kind = NextToken(connection, ':', pos);
    if (pos == std::string::npos) {
        return false;
    }
    tokens.first = NextToken(connection, ':', pos);
    if (pos == std::string::npos) {
        return false;
    }
    // A missing third token counts as empty; whatever follows its space is not used.
    tokens.second = NextToken(connection, ' ', pos);
    return true;
}

int DecimalValue(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) {
            value = static_cast<long long>(INT_MAX) + 1;
        }
    }
    value = negative ? -value : value;
    if (value > INT_MAX) {
        return INT_MAX;
    }
    return static_cast<int>(value);
}

bool CSerialBase::OpenConnection(const std::string& connection) {
    ConnectionTokens tokens;
    if (!ParseConnectionString(connection, tokens)) {
        return false;
    }
    if (tokens.kind == "COM") {
        return Open(DecimalValue(tokens.first), DecimalValue(tokens.second));
    }
    if (tokens.kind == "TCP") {
        return OpenNet(tokens.first, DecimalValue(tokens.second));
    }
    return false;
}

int CSerialBase::GetPortNumber() {
    return 0;
}

int CSerialBase::GetLinkType() {
    return m_nLinkType;
}

int CSerialBase::WriteString(const char* text) {
    return Write(text, static_cast<int>(std::strlen(text)));
}

std::string CSerialBase::Transact(const char* command, int timeoutMs) {
    Write(command, static_cast<int>(std::strlen(command)));
    return ReadLine(timeoutMs);
}

bool CSerialBase::IsOpen() {
    return m_bOpen;
}

void CSerialBase::SetLfEndsLine(bool lfEndsLine) {
    m_bLfEndsLine = lfEndsLine;
}

bool CSerialBase::GetLfEndsLine() {
    return m_bLfEndsLine;
}
