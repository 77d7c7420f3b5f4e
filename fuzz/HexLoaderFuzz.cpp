// libFuzzer entry of the isp_hex_fuzz target; the harness is HexLoaderHarness.cpp.

#include "fuzz/FuzzSupport.h"
#include "fuzz/HexLoaderHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::AbortIfBroken("isp_hex_fuzz", hexloaderfuzz::FuzzOne(data, size));
    return 0;
}
