/*
 * Fills m_chosen from the image carried in the program or from a hex file named by the user. Both
 * ways run the hex text through the checks, which give the image size. For a user's file, a
 * temporary copy is made and its path kept in m_copyPath until the destructor removes it.
 */
#include "app/cli/Firmware.h"

#include <filesystem>

#include "app/cli/HexCheck.h"
#include "app/cli/Interrupt.h"
#include "platform/Resources.h"
#include "platform/TempFile.h"
#include "update/Firmware.h"

namespace cli {

FirmwareChoice::~FirmwareChoice() {
    if (!m_copyPath.empty()) {
        InterruptGuard::ForgetAtAbruptEnd(m_copyPath);
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove(m_copyPath, ignored);
    }
}

bool FirmwareChoice::UseBuiltIn(std::string& error) {
    platform::ResourceData image =
        platform::FindResource(FIRMWARE_RESOURCE_TYPE, FIRMWARE_RESOURCE_ID);
    if (!image) {
        error = "this program carries no firmware image";
        return false;
    }
    HexCheck check =
        CheckHexText(std::string_view(reinterpret_cast<const char*>(image.data), image.size));
    m_chosen.source = FirmwareSource{};  // empty path: the sequence extracts it per port
    m_chosen.source.build = FIRMWARE_BUILD;
    m_chosen.source.checkBuild = true;
    m_chosen.version = FirmwareVersionText();
    m_chosen.imageBytes = check.imageSize;
    m_chosen.description =
        "built-in firmware " + m_chosen.version + " (build " + std::to_string(FIRMWARE_BUILD) + ")";
    return true;
}

bool FirmwareChoice::UseImageFile(const std::string& path, std::string& error,
                                  std::string& notice) {
    std::string content;
    HexCheck check = CheckHexFile(path, content);
    if (!check.ok) {
        error = path + (check.line > 0 ? ":" + std::to_string(check.line) : std::string()) + ": " +
                check.reason + "\nThe image is refused; nothing was sent to any instrument.";
        return false;
    }
    // Written from the bytes that were just checked, not by reading path again, so a later change
    // to the user's file has no effect.
    m_copyPath = platform::WriteTempFile(content.data(), content.size());
    if (m_copyPath.empty()) {
        error = "cannot make a temporary copy of " + path;
        return false;
    }
    InterruptGuard::RemoveAtAbruptEnd(m_copyPath);
    m_chosen.source.hexFilePath = m_copyPath;
    m_chosen.imageBytes = check.imageSize;
    // The marker is sought in the decoded data, where one that runs across two hex records is in
    // one piece.
    if (auto marker = FindFirmwareMarker(check.data)) {
        m_chosen.source.build = marker->build;
        m_chosen.source.checkBuild = true;
        m_chosen.version = marker->version;
        m_chosen.description = path + ", firmware " + marker->version + " (build " +
                               std::to_string(marker->build) + ")";
    } else {
        m_chosen.source.checkBuild = false;
        m_chosen.description = path;
        notice = path +
                 " carries no ZVER=...;ZBUILD=...; marker: its build is unknown, so the build "
                 "test is skipped and every unit found is programmed.";
    }
    return true;
}

}  // namespace cli
