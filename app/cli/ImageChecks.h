#pragma once
// What an --image file must pass beyond its records before any port is touched: its
// signature (in a build that trusts keys), the code read protection it would switch
// on and the vectors it would leave the chip; and what the user is told about it:
// records written over others, and every check that the user's options let an image
// through.

#include <string>
#include <string_view>
#include <vector>

#include "isp/IspHex.h"
#include "trust/ImageTrust.h"

namespace cli {

struct ImageRules {
    std::string signaturePath;  // empty: beside the image
    bool allowUnsigned = false;
    bool allowCodeProtection = false;
};

// False with the refusal in error. On success trust says what the signature found, and
// notices receives each line the user must read ("Notice: ..." or "Warning: ...").
bool CheckImageFile(const std::string& path, std::string_view content, const IspFlatImage& image,
                    const ImageRules& rules, trust::ImageTrust& trust,
                    std::vector<std::string>& notices, std::string& error);

// The notices of records written over earlier ones: one a record, up to a number, then
// how many more there are.
std::vector<std::string> OverlapNotices(const std::string& path, const IspFlatImage& image);

// The line that names a good signature: its key and trusted comment.
std::string SignatureText(const trust::ImageTrust& trust);

}  // namespace cli
