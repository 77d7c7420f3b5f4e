#include "trust/TrustedKeys.h"

#include <string>
#include <vector>

namespace trust {

// The build checked every line (cmake/TrustedKeys.cmake), so none is passed over here
// but for a fault of the build itself.
std::span<const MinisignPublicKey> TrustedKeys() {
    static const std::vector<MinisignPublicKey> kKeys = [] {
        std::vector<MinisignPublicKey> read;
        for (const char* line : TrustedKeyLines()) {
            MinisignPublicKey key;
            std::string reason;
            if (ParseMinisignPublicKey(line, key, reason)) {
                read.push_back(key);
            }
        }
        return read;
    }();
    return kKeys;
}

}  // namespace trust
