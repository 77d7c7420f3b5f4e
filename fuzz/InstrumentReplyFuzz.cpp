// libFuzzer entry of the instrument_reply_fuzz target; the harness is
// InstrumentReplyHarness.cpp.

#include "fuzz/FuzzSupport.h"
#include "fuzz/InstrumentReplyHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::AbortIfBroken("instrument_reply_fuzz", instrumentreplyfuzz::FuzzOne(data, size));
    return 0;
}
