#include "update/UpdateOptions.h"

namespace {

// Lower case as the C locale has it, whatever locale the front end has set.
char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

void ParseCommandLine(const std::string& commandLine, UpdateOptions& options) {
    // Only "/" delimits; spaces belong to the tokens, so "/f / b" has the tokens "f "
    // and " b", and the second one counts for nothing.
    std::size_t pos = 0;
    while ((pos = commandLine.find_first_not_of('/', pos)) != std::string::npos) {
        switch (LowerAscii(commandLine[pos])) {
            case 'b':
                options.bypassBootloaderCheck = true;
                break;
            case 'f':
                options.forceUpdate = true;
                break;
            default:
                break;
        }
        pos = commandLine.find('/', pos);
        if (pos == std::string::npos) {
            break;
        }
    }
}
