#pragma once
// The level at which the transports report to the event log.

#include <cstdint>

// The transports report opens, closes and send failures at this level in ccComm.
constexpr uint32_t kLinkLogLevel = 1;
