/*
 * Gates debug text by level, formats it and hands it to the trace's sink, or to the platform's
 * debug output when there is no sink. Prints and dumps both ask IspDebugAdmits first and then go
 * through Emit, which adds the port tag. Emit also records in the trace whether the text ended a
 * line, so one line can be built from several calls.
 */
#include "isp/IspDebug.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/DebugOutput.h"

namespace {

// The longest formatted debug message, in characters; longer text is cut.
constexpr size_t kDebugMessageChars = 259;

// The text with the port tag in front of every line it begins.
std::string Tagged(const IspTrace& trace, const char* text) {
    const std::string tag = trace.portTag + ": ";
    std::string tagged;
    // Carried over from the previous message. At a line start, tag "P" turns "a\nb" into "P: a\nP:
    // b"; a final newline adds no tag until more text comes.
    bool lineStart = trace.atLineStart;
    for (const char* c = text; *c != '\0'; ++c) {
        if (lineStart) {
            tagged += tag;
            lineStart = false;
        }
        tagged += *c;
        lineStart = *c == '\n';
    }
    return tagged;
}

void Emit(IspTrace& trace, const char* text) {
    std::string message = trace.portTag.empty() ? std::string(text) : Tagged(trace, text);
    // Empty text has no last character to index, and leaves the line state as it was.
    if (*text != '\0') {
        trace.atLineStart = text[std::strlen(text) - 1] == '\n';
    }
    if (trace.sink) {
        trace.sink(message);
    } else {
        platform::DebugOutput(message);
    }
}

void DebugPrintV(IspTrace& trace, int level, const char* format, va_list args) {
    if (!IspDebugAdmits(trace, level)) {
        return;
    }
    char message[kDebugMessageChars + 1];
    std::vsnprintf(message, sizeof message, format, args);
    Emit(trace, message);
}

}  // namespace

bool IspDebugAdmits(const IspTrace& trace, int level) {
    // The platform's switch counts only when the trace has no sink.
    bool listened = trace.sink ? true : platform::DebugOutputEnabled();
    return (level <= trace.level || level <= trace.floor) && listened;
}

void IspDebugPrint(IspTrace& trace, int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    DebugPrintV(trace, level, format, args);
    va_end(args);
}

void IspDebugPrint(IspContext& context, int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    DebugPrintV(context.trace, level, format, args);
    va_end(args);
}

void IspDebugDump(IspTrace& trace, int level, const void* bytes, size_t count, const char* prefix) {
    if (!IspDebugAdmits(trace, level)) {
        return;
    }
    Emit(trace, prefix);
    Emit(trace, "'");
    const auto* data = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < count; ++i) {
        char piece[16];
        // Control bytes appear only as hex, so a dumped 0x0A cannot start a new tagged line: 41 0A
        // gives "A (41)(0A)".
        if (data[i] >= 0x20 && data[i] <= 0x7E) {
            std::snprintf(piece, sizeof piece, "%c (%02X)", data[i], data[i]);
        } else {
            std::snprintf(piece, sizeof piece, "(%02X)", data[i]);
        }
        Emit(trace, piece);
    }
    Emit(trace, "'\n");
}
