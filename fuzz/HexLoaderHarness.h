#pragma once
// The isp_hex fuzz target: any file content offered to the Intel HEX loader as the
// firmware image. The input is the whole file.

#include <cstddef>
#include <cstdint>
#include <string>

namespace hexloaderfuzz {

// Loads the input as an image file; returns what promise of the loader was broken, empty
// when every one held (memory and undefined-behaviour faults are the sanitizers' to
// catch).
std::string FuzzOne(const uint8_t* data, size_t size);

}  // namespace hexloaderfuzz
