#include "platform/PortPermission.h"

namespace platform {

// Windows has no device groups: every user may open a COM port that no program holds.
PortPermission CheckPortPermission(const std::string& /*devicePath*/) {
    return {};
}

}  // namespace platform
