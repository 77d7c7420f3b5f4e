#pragma once
// What the transports share for their reports and their line reading.

#include <cstdint>

// The transports report opens, closes and send failures at this level in ccComm.
constexpr uint32_t kLinkLogLevel = 1;
