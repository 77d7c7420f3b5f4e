#pragma once
// The firmware that this build of the program installs: the Intel HEX image carried in
// the resources and the version text and build number that name it. All three come from
// the configure options ZANFER_FIRMWARE_HEX, ZANFER_FIRMWARE_VERSION and
// ZANFER_FIRMWARE_BUILD (cmake/Firmware.cmake); by default the stand-in image.

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/TempFile.h"
#include "update/FirmwareBuild.h"  // FIRMWARE_BUILD, generated in the build tree

// Resource of the carried image and the string table entries beside it.
constexpr int kFirmwareResourceId = 138;
constexpr const char* kFirmwareResourceType = "HEX";
constexpr int IDS_FIRMWARE_VERSION = 137;
constexpr int IDS_ABOUTBOX = 101;

// The version text of the carried firmware ("3.17.17").
std::string FirmwareVersionText();

// A build number as every text of the program writes it: "B614", the form the caption
// and the About box use and the instrument itself answers with.
std::string BuildText(int build);

// Copies the resource's bytes into a new temporary file ("DXP" + hex digits + ".TMP")
// and returns true with its path; the caller deletes the file. The file is created
// anew, never over an existing file or link. On any failure the result is false, the
// path is empty and nothing is left behind; error then holds the system's reason when
// the file could not be made or written (and nothing when the resource is missing).
bool ExtractResourceToTempFile(int id, const std::string& type, std::string& path,
                               const std::string& folder = platform::TempFolder());
bool ExtractResourceToTempFile(int id, const std::string& type, std::string& path,
                               const std::string& folder, std::error_code& error);

// The version and build that a firmware image names in its data with the marker
// "ZVER=<version>;ZBUILD=<build>;". Found in the flat image (or any bytes of it).
struct FirmwareMarker {
    std::string version;
    int build = 0;
};
std::optional<FirmwareMarker> FindFirmwareMarker(std::string_view bytes);
