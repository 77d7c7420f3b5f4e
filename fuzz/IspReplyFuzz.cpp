// libFuzzer entry of the isp_reply_fuzz target; the harness is IspReplyHarness.cpp.

#include "fuzz/FuzzSupport.h"
#include "fuzz/IspReplyHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::AbortIfBroken("isp_reply_fuzz", ispreplyfuzz::FuzzOne(data, size));
    return 0;
}
