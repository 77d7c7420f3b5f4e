/*
 * Turns the carried firmware's resources into a text and a temporary file, and searches image
 * bytes for the marker naming their version and build. The shorter extraction forwards to the
 * longer one and drops the error; the marker search tries each version key in turn through
 * ParseMarkerAt. Nothing is shared between calls.
 */
#include "update/BuiltInFirmware.h"

#include <cctype>

#include "platform/Resources.h"

std::string BuildText(int build) {
    return "B" + std::to_string(build);
}

std::string FirmwareVersionText() {
    return platform::LoadResourceString(IDS_FIRMWARE_VERSION);
}

bool ExtractResourceToTempFile(int id, const std::string& type, std::string& path,
                               const std::string& folder) {
    std::error_code ignored;
    return ExtractResourceToTempFile(id, type, path, folder, ignored);
}

bool ExtractResourceToTempFile(int id, const std::string& type, std::string& path,
                               const std::string& folder, std::error_code& error) {
    // Cleared first because the result is read from the path: a missing or empty resource skips
    // the write and so gives false with no error.
    path.clear();
    error.clear();
    platform::ResourceData resource = platform::FindResource(type, id);
    if (resource && resource.size > 0) {
        path = platform::WriteTempFile(resource.data, resource.size, folder, error);
    }
    return !path.empty();
}

namespace {

constexpr std::string_view kVersionKey = "ZVER=";
constexpr std::string_view kBuildKey = ";ZBUILD=";
// A version text is short; a longer run without the build key is not a marker.
constexpr std::size_t kMaxVersionLength = 32;
constexpr std::size_t kMaxBuildDigits = 9;  // stays within int

std::optional<FirmwareMarker> ParseMarkerAt(std::string_view rest) {
    std::size_t buildKey = rest.find(kBuildKey);
    if (buildKey == std::string_view::npos || buildKey == 0 || buildKey > kMaxVersionLength) {
        return std::nullopt;
    }
    FirmwareMarker marker{std::string(rest.substr(0, buildKey)), 0};
    // For "3.17.17;ZBUILD=614;" the build key is at 7, so the digits start at 15 and give 614. A
    // tenth digit would stand where ';' must be, and the marker is refused.
    std::size_t pos = buildKey + kBuildKey.size();
    std::size_t digits = 0;
    while (pos < rest.size() && std::isdigit(static_cast<unsigned char>(rest[pos])) &&
           digits < kMaxBuildDigits) {
        marker.build = marker.build * 10 + (rest[pos] - '0');
        ++pos;
        ++digits;
    }
    if (digits == 0 || pos >= rest.size() || rest[pos] != ';') {
        return std::nullopt;
    }
    return marker;
}

}  // namespace

std::optional<FirmwareMarker> FindFirmwareMarker(std::string_view bytes) {
    // A key that starts no whole marker is passed over, and the search resumes one byte later.
    for (std::size_t at = bytes.find(kVersionKey); at != std::string_view::npos;
         at = bytes.find(kVersionKey, at + 1)) {
        if (auto marker = ParseMarkerAt(bytes.substr(at + kVersionKey.size()))) {
            return marker;
        }
    }
    return std::nullopt;
}
