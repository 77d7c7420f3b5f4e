#pragma once
// The program's own resources: data from resources/ compiled into the executable and
// found by type and id. On Windows the firmware is a resource of the program file's own
// resource section, where resource tools show it; the rest, and everything elsewhere,
// is registered by the generated code of zanfer_embed_resources.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

struct ResourceData {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    explicit operator bool() const { return data != nullptr; }
};

// The resource of this type and id, or an empty result when there is none. The program
// file's resource section is asked first.
ResourceData FindResource(std::string_view type, int id);
// The resource as the program file's resource section holds it; empty when it holds
// none of that type and id, and on systems whose programs have no such section.
ResourceData FindModuleResource(std::string_view type, int id);
// The string table entry with this id, or an empty text when there is none.
std::string LoadResourceString(int id);

// Called by the generated registration code (zanfer_embed_resources in CMake).
void RegisterResource(std::string_view type, int id, const unsigned char* begin,
                      const unsigned char* end);
void RegisterResourceString(int id, std::string_view text);

}  // namespace platform
