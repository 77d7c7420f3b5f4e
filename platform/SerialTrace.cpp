/*
 * Keeps one process-wide sink behind a mutex, so entries from several threads reach it one at a
 * time.
 */
#include "platform/SerialTrace.h"

#include <mutex>
#include <utility>

namespace platform {
namespace {

std::mutex g_traceMutex;
SerialTraceSink g_traceSink;

}  // namespace

SerialTraceSink SetSerialTraceSink(SerialTraceSink sink) {
    std::lock_guard<std::mutex> lock(g_traceMutex);
    std::swap(g_traceSink, sink);
    return sink;
}

void SerialTrace(const SerialTraceEntry& entry) {
    std::lock_guard<std::mutex> lock(g_traceMutex);
    if (g_traceSink) {
        // Runs with the lock held: the sink must not call either function here.
        g_traceSink(entry);
    }
}

}  // namespace platform
