#pragma once
// The controller speaks UTF-8; the window system's W functions take UTF-16.

#include "platform/WideText_win32.h"

using platform::Narrow;
using platform::Widen;
