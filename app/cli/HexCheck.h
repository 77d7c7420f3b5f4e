#pragma once
// A strict check of an Intel HEX file that comes from outside (--image), done before
// anything is sent to an instrument. The programmer's own converter is lenient (it
// never looks at a checksum), so a damaged file must be caught here, with the line
// and the reason, while the instrument still runs its old firmware.

#include <cstdint>
#include <string>
#include <string_view>

namespace cli {

struct HexCheck {
    bool ok = false;
    int line = 0;            // 1-based line of the first fault; 0 when the file is unreadable
    std::string reason;      // what is wrong, empty when ok
    uint32_t imageSize = 0;  // bytes the flat image spans (gaps included), a multiple of 4
    // Every data byte in file order: where the firmware's version marker is looked for.
    std::string data;
};

// Checks every record: start mark, hexadecimal digits, length, known type with the
// length that type needs, checksum, and one end-of-file record after which only
// white space may follow.
HexCheck CheckHexText(std::string_view text);

// Reads the file (content receives its bytes) and checks it.
HexCheck CheckHexFile(const std::string& path, std::string& content);

}  // namespace cli
