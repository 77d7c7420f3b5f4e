#pragma once
// The instrument model this build serves: the discovery accepts a unit whose reply to
// "MODEL?" begins with it, and every text that names the model (the dialog's caption and
// About box, zanfer-update's --help, --version and demo, the discovery's not-detected
// message) is built from it, so that they cannot come to disagree.

#include <string_view>

inline constexpr std::string_view kServedModel = "6800";
