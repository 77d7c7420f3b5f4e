/*
 * Turns a boot loader's reply into a status number, and a status number into trace text.
 * IspParseStatus skips the echoed line and reads the digits after it; IspStatusMessage uses such a
 * number as the index into a table of texts. The two share the value 255 for "no status", which
 * the first returns and the second passes over in silence, so a result can be handed on unchecked.
 */
#include "isp/IspStatus.h"

#include <cstring>

#include "isp/IspLineIo.h"

namespace {

// Texts of the boot loader's status codes 0 to 19. Some are written as two messages;
// the continuation is indented to line up under the text after the name.
struct StatusText {
    const char* first;
    // Null when one message is enough; otherwise first ends with its own line feed and this is
    // emitted after it.
    const char* second;
};

// The position of an entry is its status number, so the order must stay:
// SECTOR_NOT_PREPARED_FOR_WRITE_OPERATION is 9 because nine entries stand before it.
constexpr StatusText kStatusTexts[] = {
    {"CMD_SUCCESS", nullptr},
    {"INVALID_COMMAND", nullptr},
    {"SRC_ADDR_ERROR: Source address is not on word boundary.", nullptr},
    {"DST_ADDR_ERROR: Destination address is not on a correct boundary.", nullptr},
    {"SRC_ADDR_NOT_MAPPED: Source address is not mapped in the memory map.\n",
     "                     Count value is taken into consideration where applicable."},
    {"DST_ADDR_NOT_MAPPED: Destination address is not mapped in the memory map.\n",
     "                     Count value is taken into consideration where applicable."},
    {"COUNT_ERROR: Byte count is not multiple of 4 or is not a permitted value.", nullptr},
    {"INVALID_SECTOR: Sector number is invalid or end sector number is\n",
     "                greater than start sector number."},
    {"SECTOR_NOT_BLANK", nullptr},
    {"SECTOR_NOT_PREPARED_FOR_WRITE_OPERATION:\n",
     "Command to prepare sector for _write operation was not executed."},
    {"COMPARE_ERROR: Source and destination data not equal.", nullptr},
    {"BUSY: Flash programming hardware interface is busy.", nullptr},
    {"PARAM_ERROR: Insufficient number of parameters or invalid parameter.", nullptr},
    {"ADDR_ERROR: Address is not on word boundary.", nullptr},
    {"ADDR_NOT_MAPPED: Address is not mapped in the memory map.\n",
     "                 Count value is taken in to consideration where applicable."},
    {"CMD_LOCKED", nullptr},
    {"INVALID_CODE: Unlock code is invalid.", nullptr},
    {"INVALID_BAUD_RATE: Invalid baud rate setting.", nullptr},
    {"INVALID_STOP_BIT: Invalid stop bit setting.", nullptr},
    // A chip whose flash carries a code read protection word refuses what that level
    // forbids with this status.
    {"CODE_READ_PROTECTION_ENABLED: Code read protection is enabled.", nullptr},
};

constexpr unsigned kKnownStatusCount = sizeof kStatusTexts / sizeof kStatusTexts[0];

// False for the terminating zero too, which is what stops the digit loop at the end of a reply.
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

uint8_t IspParseStatus(IspTrace& trace, const char* reply) {
    const char* lineFeed = std::strchr(reply, '\n');
    if (lineFeed == nullptr) {
        return kIspNoStatus;
    }
    // If the line feed was the last character, this points at the terminating zero: still
    // readable, not a digit, so the result is 255.
    const char* status = lineFeed + 1;
    if (!IsDigit(*status)) {
        IspDebugPrint(trace, 1, "ErrorString: %s", status);
        return kIspNoStatus;
    }
    uint8_t value = 0;  // only the low 8 bits count, so the sum may wrap
    for (const char* digit = status; IsDigit(*digit); ++digit) {
        // "300" runs 3, 30, then 300 - 256 = 44.
        value = static_cast<uint8_t>(value * 10 + (*digit - '0'));
    }
    return value;
}

void IspStatusMessage(IspTrace& trace, uint32_t code) {
    unsigned status = code & 0xFF;
    if (status == kIspNoStatus) {
        return;
    }
    // Catches 20 to 254, which would index past the end of the table.
    if (status >= kKnownStatusCount) {
        IspDebugPrint(trace, 1, "unknown error %u", status);
        return;
    }
    IspDebugPrint(trace, 1, "%s", kStatusTexts[status].first);
    if (kStatusTexts[status].second != nullptr) {
        IspDebugPrint(trace, 1, "%s", kStatusTexts[status].second);
    }
}
