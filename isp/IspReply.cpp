#include "isp/IspReply.h"

#include <cstring>

namespace {

// The words that the chip adds up to decide whether flash holds a valid program; the
// sixth (offset 20) is patched so that the eight add up to zero.
constexpr size_t kVectorWords = 8;
constexpr size_t kVectorChecksumOffset = 20;

constexpr std::string_view kDigits = "0123456789";

}  // namespace

std::string_view IspStripProbeReply(std::string_view reply) {
    size_t skip = 0;
    while (skip < reply.size() && (reply[skip] == '?' || reply[skip] == '\0')) {
        ++skip;
    }
    return reply.substr(skip);
}

// Lines: the end of the probes' line and its status, the command's echo, its status and
// the identification.
bool IspAnswersAtCommandPrompt(std::string_view reply) {
    constexpr std::string_view kAnswer = "J\r\n0\r\n";
    size_t answer = reply.find(kAnswer);
    if (answer == std::string_view::npos) {
        return false;
    }
    std::string_view number = reply.substr(answer + kAnswer.size());
    size_t digits = number.find_first_not_of(kDigits);
    return digits != 0 && digits != std::string_view::npos && number.substr(digits) == "\r\n";
}

IspPartIdReply IspParsePartId(std::string_view reply) {
    constexpr std::string_view kAnswer = "J\r\n0\r\n";
    IspPartIdReply parsed;
    std::string_view number = reply.starts_with(kAnswer) ? reply.substr(kAnswer.size()) : reply;
    parsed.digits = number.substr(0, number.find_first_not_of(kDigits));
    for (char digit : parsed.digits) {
        parsed.idCode = parsed.idCode * 10 + static_cast<uint32_t>(digit - '0');
    }
    return parsed;
}

bool IspBootCodeVersionText(std::string_view reply, std::string_view& text) {
    constexpr std::string_view kAnswer = "K\r\n0\r\n";
    if (!reply.starts_with(kAnswer)) {
        return false;
    }
    text = reply.substr(kAnswer.size());
    text = text.substr(0, text.find('\0'));
    return true;
}

uint32_t IspPatchVectorChecksum(uint8_t* vectors) {
    std::memset(vectors + kVectorChecksumOffset, 0, 4);
    uint32_t sum = 0;
    for (size_t word = 0; word < kVectorWords; ++word) {
        const uint8_t* p = vectors + 4 * word;
        sum += uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    }
    uint32_t checksum = 0u - sum;
    for (size_t i = 0; i < 4; ++i) {
        vectors[kVectorChecksumOffset + i] = static_cast<uint8_t>(checksum >> (8 * i));
    }
    return checksum;
}
