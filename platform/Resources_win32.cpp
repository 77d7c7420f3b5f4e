#include "platform/Resources.h"

#include <windows.h>

#include "platform/WideText_win32.h"

namespace platform {

// A resource lives as long as the program file is loaded, which is the process's life:
// the pointer that LockResource gives needs no release.
ResourceData FindModuleResource(std::string_view type, int id) {
    const std::wstring typeName = Widen(type);
    HMODULE program = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceW(program, MAKEINTRESOURCEW(id), typeName.c_str());
    if (found == nullptr) {
        return {};
    }
    HGLOBAL loaded = LoadResource(program, found);
    const DWORD size = SizeofResource(program, found);
    const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (data == nullptr) {
        return {};
    }
    return ResourceData{static_cast<const unsigned char*>(data), size};
}

}  // namespace platform
