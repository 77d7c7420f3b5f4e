#include "platform/Resources.h"

namespace platform {

// An ELF program carries its resources as registered data only.
ResourceData FindModuleResource(std::string_view /*type*/, int /*id*/) {
    return {};
}

}  // namespace platform
