#include "isp/IspFlashReader.h"

#include <algorithm>
#include <cstdio>

#include "isp/IspLineIo.h"
#include "isp/IspPlan.h"
#include "isp/IspStatus.h"
#include "isp/IspTiming.h"

namespace {

constexpr uint32_t kGroupBytes = kIspLineBytes * kIspLinesPerChecksum;  // 900
// The longest line the read takes: a data line of 45 bytes is 63 characters.
constexpr size_t kLongestLine = 128;
// The wire time of one command's groups that a cancel may have to wait for; a command
// carries at least one group, so at low rates a group may take longer.
constexpr double kCommandSeconds = 0.7;

uint32_t LineCharacters(uint32_t bytes) {
    return 1 + (bytes + 2) / 3 * 4 + 2;
}

int UuValue(char c) {
    return (static_cast<unsigned char>(c) - 0x20) & 0x3F;
}

// Decodes a data line that must carry `bytes` bytes; false when it does not read as one.
bool DecodeLine(const std::string& line, uint32_t bytes, std::vector<uint8_t>& out, uint32_t& sum) {
    if (line.size() != LineCharacters(bytes) - 2 || UuValue(line[0]) != static_cast<int>(bytes)) {
        return false;
    }
    for (char c : line) {
        if (c < 0x20 || c > 0x60) {
            return false;
        }
    }
    for (uint32_t i = 0; i < bytes; ++i) {
        size_t group = 1 + size_t{i / 3} * 4;
        int v0 = UuValue(line[group]), v1 = UuValue(line[group + 1]);
        int v2 = UuValue(line[group + 2]), v3 = UuValue(line[group + 3]);
        int value = i % 3 == 0   ? (v0 << 2) | (v1 >> 4)
                    : i % 3 == 1 ? ((v1 & 15) << 4) | (v2 >> 2)
                                 : ((v2 & 3) << 6) | v3;
        out.push_back(static_cast<uint8_t>(value));
        sum += out.back();
    }
    return true;
}

bool IsDecimal(const std::string& text) {
    return !text.empty() && text.size() <= 10 &&
           text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

IspFlashReader::IspFlashReader(IspSession& session, IspProgressSpan span)
    : m_session(session), m_context(session.context), m_span(span) {}

Outcome IspFlashReader::Read(uint32_t address, uint32_t size, std::vector<uint8_t>& bytes) {
    bytes.clear();
    bytes.reserve(size);
    const uint32_t chunk = ChunkBytes();
    for (uint32_t done = 0; done < size;) {
        if (m_context.cancel.load()) {
            return m_session.Cancel();
        }
        uint32_t count = std::min(chunk, size - done);
        // Once the boot loader has taken the command it answers it to its end, and takes
        // whatever comes meanwhile for the answer to a group: a cancel waits for that end.
        m_context.cancelEndsWaits = false;
        Outcome result = ReadCommand(address + done, count, bytes);
        m_context.cancelEndsWaits = true;
        if (!result.IsOk()) {
            return result;
        }
        done += count;
        UpdateProgress(done, size);
    }
    return Outcome::Success();
}

// As many whole groups as the line carries in kCommandSeconds at the run's rate.
uint32_t IspFlashReader::ChunkBytes() const {
    double groupSeconds = static_cast<double>(IspReadWireCharacters(kGroupBytes)) *
                          kIspBitsPerCharacter / std::max(m_context.baudRate, 1);
    auto groups = static_cast<uint32_t>(kCommandSeconds / groupSeconds);
    return std::clamp<uint32_t>(groups, 1, 64) * kGroupBytes;
}

Outcome IspFlashReader::ReadCommand(uint32_t address, uint32_t count, std::vector<uint8_t>& bytes) {
    char command[48];
    std::snprintf(command, sizeof command, "R %lu %lu\r\n", static_cast<unsigned long>(address),
                  static_cast<unsigned long>(count));
    m_pending.clear();
    IspSend(m_context, command);
    const platform::Deadline until(kIspCommandBudget);
    std::string echo, status;
    if (!NextLine(echo, until) || echo + "\r\n" != command || !NextLine(status, until) ||
        !IsDecimal(status)) {
        IspDebugPrint(m_context, 1, "No answer on Read-Command\n");
        return Outcome::ReadFailed();
    }
    if (status != "0") {
        auto code = static_cast<uint8_t>(std::stoul(status) & 0xFF);
        IspDebugPrint(m_context, 1, "Wrong answer on Read-Command\n");
        IspStatusMessage(m_context.trace, code);
        return Outcome::Refused(IspStep::Read, code);
    }
    for (uint32_t done = 0; done < count; done += kGroupBytes) {
        Outcome result = ReadGroup(std::min(kGroupBytes, count - done), bytes);
        if (!result.IsOk()) {
            return result;
        }
    }
    return Outcome::Success();
}

// One group: taken and answered "OK", or asked for again with "RESEND" up to
// kIspReadRetries times.
Outcome IspFlashReader::ReadGroup(uint32_t count, std::vector<uint8_t>& bytes) {
    for (int attempt = 0;; ++attempt) {
        std::vector<uint8_t> group;
        if (ReceiveGroup(count, group)) {
            if (!Acknowledge("OK")) {
                return Outcome::ReadFailed();
            }
            bytes.insert(bytes.end(), group.begin(), group.end());
            return Outcome::Success();
        }
        if (attempt == kIspReadRetries) {
            IspDebugPrint(m_context, 1, "Read data still wrong after %d retries\n", attempt);
            return Outcome::ReadFailed();
        }
        IspDebugPrint(m_context, 2, "Read data wrong; asking for it again\n");
        // The group's rest has come or the line is silent: what is left of it is dropped.
        m_pending.clear();
        if (!Acknowledge("RESEND")) {
            return Outcome::ReadFailed();
        }
    }
}

// The group's lines and its sum; false when a line does not decode, the sum does not
// agree, or the group did not come whole in its line time and kIspReadSilence.
bool IspFlashReader::ReceiveGroup(uint32_t count, std::vector<uint8_t>& bytes) {
    const platform::Deadline until(IspLineTime(m_context, IspReadWireCharacters(count)) +
                                   kIspReadSilence);
    uint32_t sum = 0;
    bool good = true;
    std::string line;
    for (uint32_t at = 0; at < count; at += kIspLineBytes) {
        if (!NextLine(line, until)) {
            return false;
        }
        good = DecodeLine(line, std::min(kIspLineBytes, count - at), bytes, sum) && good;
    }
    if (!NextLine(line, until)) {
        return false;
    }
    return good && IsDecimal(line) && std::stoull(line) == sum;
}

// Sends the answer to a group's sum and takes its echo.
bool IspFlashReader::Acknowledge(const char* answer) {
    std::string text = std::string(answer) + "\r\n";
    IspSend(m_context, text.c_str());
    std::string echo;
    return NextLine(echo,
                    platform::Deadline(IspLineTime(m_context, text.size()) + kIspReadSilence)) &&
           echo == answer;
}

// The next line received, without its CR LF; false when none is whole by the deadline,
// the device is gone, or a line grows beyond any the read takes.
bool IspFlashReader::NextLine(std::string& line, const platform::Deadline& until) {
    for (;;) {
        size_t end = m_pending.find('\n');
        if (end != std::string::npos) {
            line.assign(m_pending, 0, end);
            m_pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            return true;
        }
        if (m_pending.size() > kLongestLine || until.Expired() || m_context.port.Gone() ||
            !m_context.port.IsOpen()) {
            return false;
        }
        char chunk[256];
        size_t got = 0;
        IspRead(m_context, chunk, sizeof chunk, got, until);
        m_pending.append(chunk, got);
    }
}

void IspFlashReader::UpdateProgress(uint32_t done, uint32_t size) {
    int64_t span = m_span.to - m_span.from;
    int64_t part = size == 0 ? span : span * done / size;
    m_context.progress.store(static_cast<int32_t>(m_span.from + part));
}
