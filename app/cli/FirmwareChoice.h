#pragma once
// The firmware a zanfer-update run installs: the built-in image, or a checked copy of
// the file given with --image.

#include <cstdint>
#include <string>
#include <vector>

#include "app/cli/Console.h"
#include "app/cli/ImageChecks.h"
#include "update/History.h"
#include "update/UpdateSequence.h"

namespace cli {

struct ChosenFirmware {
    FirmwareSource source;
    std::string version;      // empty when the image names none
    uint64_t imageBytes = 0;  // flat image size, for the progress figures
    std::string description;  // "built-in firmware 3.17.17 (B614)" and the like
    HistoryImage image;       // the image as the history names it
    // What the user must read about the image ("Notice: ...", "Warning: ..."), in order.
    std::vector<std::string> notices;
};

// Owns the private copy of an --image file and deletes it at the end.
class FirmwareChoice {
public:
    FirmwareChoice() = default;
    ~FirmwareChoice();
    FirmwareChoice(const FirmwareChoice&) = delete;
    FirmwareChoice& operator=(const FirmwareChoice&) = delete;

    // The built-in image. Always succeeds in a correctly built program.
    bool UseBuiltIn(std::string& error);
    // Checks the whole file before anything is sent; a bad file is refused with the
    // line and the reason in error. The checked bytes are copied to a new file in
    // folder, the run's private folder, which is what gets programmed, so a file changed
    // after the check cannot slip through, and nobody else can swap the copy. notice
    // receives what the user should know (no version marker). The signature and the code
    // read protection are checked as rules say (app/cli/ImageChecks.h); the notices of
    // those checks go with the chosen firmware.
    bool UseImageFile(const std::string& path, const std::string& folder, const ImageRules& rules,
                      std::string& error, std::string& notice);

    const ChosenFirmware& Chosen() const { return m_chosen; }

private:
    ChosenFirmware m_chosen;
    std::string m_copyPath;
};

}  // namespace cli
