/*
 * Plays the far end of a serial line for tests: raw bytes go out, and answers are gathered until
 * enough line feeds or a silence end the wait. Exchange joins one write to one read, Command adds
 * the echo and status handling, and the RAM and flash steps are built from those two. Open has to
 * succeed first, and SyncIsp has to pass before ISP commands make sense. Command leaves its
 * follow-up lines in m_extra, which lasts until a later echoed Command replaces it. The free
 * functions at the end build the data lines and test images.
 */
#include "tests/sim/SimPeer.h"

#include <chrono>
#include <cstring>

namespace simtest {
namespace {

int CountLineFeeds(const std::string& text) {
    int n = 0;
    for (char c : text) {
        n += c == '\n';
    }
    return n;
}

}  // namespace

bool Peer::Open(const std::string& path) {
    return m_device.Open(path) && m_device.Configure(38400);
}

void Peer::Write(const std::string& bytes) {
    m_device.Write(bytes.data(), bytes.size());
}

std::string Peer::ReadLines(int lines, int timeoutMs) {
    std::string got;
    // The deadline is fixed once, so bytes that trickle in cannot stretch the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (CountLineFeeds(got) < lines) {
        // The cast cuts to whole milliseconds, so a remainder under 1 ms already counts as over.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) {
            break;
        }
        char buffer[512];
        long n = m_device.Read(buffer, sizeof buffer, static_cast<int>(left));
        if (n < 0) {
            break;
        }
        // Whatever one read brings is kept, so the result can run past the last line feed asked
        // for. A read of 0 bytes adds nothing and the deadline is checked again.
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

std::string Peer::ReadQuiet(int quietMs) {
    std::string got;
    for (;;) {
        char buffer[512];
        // The quiet time starts afresh with each chunk, so the total wait has no bound while bytes
        // keep coming.
        long n = m_device.Read(buffer, sizeof buffer, quietMs);
        if (n <= 0) {
            return got;
        }
        got.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string Peer::Exchange(const std::string& bytes, int lines) {
    Write(bytes);
    return ReadLines(lines);
}

bool Peer::SyncIsp() {
    // The lone "?" is answered with one line; the other two come back as an echo plus a line,
    // hence the count of 2. The first mismatch skips the remaining steps.
    return Exchange("?", 1) == "Synchronized\r\n" &&
           Exchange("Synchronized\r\n", 2) == "Synchronized\r\nOK\r\n" &&
           Exchange("12000\r\n", 2) == "12000\r\nOK\r\n";
}

std::string Peer::Command(const std::string& command, int extraLines) {
    std::string sent = command + "\r\n";
    // Two lines are the echo and the status. Command("J", 1) therefore waits for three line feeds,
    // and a reply with fewer lines runs into the timeout.
    std::string reply = Exchange(sent, 2 + extraLines);
    if (reply.compare(0, sent.size(), sent) != 0) {
        return "no echo: " + reply;
    }
    std::string rest = reply.substr(sent.size());
    std::size_t end = rest.find("\r\n");
    // With "0\r\n327441\r\n" left after the echo, end is 1: "0" is returned and "327441\r\n" kept.
    // Without a line end the whole rest is the status.
    m_extra = end == std::string::npos ? std::string() : rest.substr(end + 2);
    return rest.substr(0, end);
}

bool Peer::WriteRam(const std::vector<uint8_t>& data, uint32_t address) {
    if (Command("W " + std::to_string(address) + " " + std::to_string(data.size())) != "0") {
        return false;
    }
    uint32_t sum = 0;
    int lines = 0;
    // 45 bytes encode to 60 characters. A 4096-byte block gives 91 full lines and one line of a
    // single byte.
    for (std::size_t pos = 0; pos < data.size(); pos += 45) {
        std::size_t n = std::min<std::size_t>(45, data.size() - pos);
        std::string line = UuLine(&data[pos], n);
        if (Exchange(line, 1) != line) {
            return false;
        }
        for (std::size_t i = 0; i < n; ++i) {
            // The checksum adds the raw bytes, not the encoded characters.
            sum += data[pos + i];
        }
        bool last = pos + n >= data.size();
        // The last group may be shorter than 20 lines and still needs its checksum: 92 lines make
        // four groups of 20 and one of 12.
        if (++lines == 20 || last) {
            std::string text = std::to_string(sum) + "\r\n";
            if (Exchange(text, 2) != text + "OK\r\n") {
                return false;
            }
            sum = 0;
            lines = 0;
        }
    }
    return true;
}

std::string Peer::PrepareAndCopy(int firstSector, int lastSector, uint32_t flash, uint32_t size) {
    // The prefix tells a refused prepare from a refused copy; plain "0" means both went through.
    std::string prepare =
        Command("P " + std::to_string(firstSector) + " " + std::to_string(lastSector));
    if (prepare != "0") {
        return "prepare: " + prepare;
    }
    return Command("C " + std::to_string(flash) + " " + std::to_string(kRamBuffer) + " " +
                   std::to_string(size));
}

std::string UuLine(const uint8_t* data, std::size_t size) {
    // Zero becomes a backquote instead of a space. The single byte 0xFF encodes as "!_P``": length
    // 1, then 63, 48 and two zeros from the padding.
    auto encode = [](int value) { return static_cast<char>(value == 0 ? 0x60 : value + 0x20); };
    std::string line(1, encode(static_cast<int>(size)));
    for (std::size_t i = 0; i < size; i += 3) {
        uint8_t b0 = data[i];
        uint8_t b1 = i + 1 < size ? data[i + 1] : 0;
        uint8_t b2 = i + 2 < size ? data[i + 2] : 0;
        line += encode(b0 >> 2);
        line += encode(((b0 & 3) << 4) | (b1 >> 4));
        line += encode(((b1 & 15) << 2) | (b2 >> 6));
        line += encode(b2 & 63);
    }
    return line + "\r\n";
}

std::vector<uint8_t> Pattern(std::size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so the byte is taken from
        // bits 16 to 23.
        b = static_cast<uint8_t>(x >> 16);
    }
    return bytes;
}

std::vector<uint8_t> ProgramWithMarker(std::size_t size, const std::string& version, int build) {
    std::vector<uint8_t> image = Pattern(size, 7);
    std::string marker = "ZVER=" + version + ";ZBUILD=" + std::to_string(build) + ";";
    // The marker starts behind the 32 bytes of vectors and so leaves their sum alone. The size
    // must reach past it: a 24-character marker needs at least 88 bytes.
    std::memcpy(&image[0x40], marker.data(), marker.size());
    auto word = [&](std::size_t at) {
        return uint32_t{image[at]} | uint32_t{image[at + 1]} << 8 | uint32_t{image[at + 2]} << 16 |
               uint32_t{image[at + 3]} << 24;
    };
    uint32_t sum = 0;
    for (std::size_t at = 0; at < 32; at += 4) {
        // The word at offset 20 will hold the check value, so its pattern bytes count as zero.
        sum += at == 20 ? 0 : word(at);
    }
    // Unsigned wrap-around makes the eight words add up to 0: if the others sum to 0x10, the check
    // is 0xFFFFFFF0.
    uint32_t check = 0u - sum;
    for (int i = 0; i < 4; ++i) {
        image[20 + static_cast<std::size_t>(i)] = static_cast<uint8_t>(check >> (8 * i));
    }
    return image;
}

}  // namespace simtest
