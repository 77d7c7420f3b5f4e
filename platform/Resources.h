#pragma once
// The program's own resources: data from resources/ compiled into the executable
// and found by type and id, in place of a lookup in the module's resource section.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

struct ResourceData {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    explicit operator bool() const { return data != nullptr; }
};

// The resource of this type and id, or an empty result when there is none.
ResourceData FindResource(std::string_view type, int id);
// The string table entry with this id, or an empty text when there is none.
std::string LoadResourceString(int id);

// Called by the generated registration code (zanfer_embed_resources in CMake).
void RegisterResource(std::string_view type, int id, const unsigned char* begin,
                      const unsigned char* end);
void RegisterResourceString(int id, std::string_view text);

}  // namespace platform
