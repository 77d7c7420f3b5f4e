#pragma once
// The ISP debug output of one run: level-gated messages and byte dumps into the run's
// trace (isp/IspTrace.h), each line tagged with the port's name when the trace has one.
// The line I/O, the HEX reader and the download all write through it.

#include <cstddef>

#include "isp/IspContext.h"
#include "isp/IspTrace.h"

// Whether the run's trace admits a message of this level (at or below its level or its
// floor) and anyone receives it, so callers can skip formatting text nobody will see.
bool IspDebugAdmits(const IspTrace& trace, int level);
// Formats (printf conventions, at most 259 characters) and emits one debug message to
// the run's trace.
void IspDebugPrint(IspTrace& trace, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void IspDebugPrint(IspContext& context, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Emits prefix, a quote, one piece per byte ("%c (%02X)" when printable, else
// "(%02X)") and a closing quote with a line end; each piece is one message.
void IspDebugDump(IspTrace& trace, int level, const void* bytes, size_t count, const char* prefix);
