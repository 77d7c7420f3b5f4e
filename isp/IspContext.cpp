/*
 * Overwrites eight settings, so callers apply their own choices afterwards; readBack and the
 * remaining fields stay untouched.
 */
#include "isp/IspContext.h"

void IspContextDefaults(IspContext& context) {
    context.convertHex = 1;
    context.controlLines = 0;
    context.ignoreBootloaderReply = 0;
    context.detectOnly = 0;
    context.wipeDevice = 0;
    context.verify = 1;
    context.lineMode = IspLineMode::StopAndWait;
    context.oscillatorKHz = "12000";
}
