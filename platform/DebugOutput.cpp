/*
 * Hands each debug message to one process-wide sink guarded by a mutex; an atomic flag mirrors
 * whether a sink is set, so a message costs one load while output is off.
 */
#include "platform/DebugOutput.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace platform {
namespace {

std::mutex& SinkMutex() {
    static std::mutex mutex;
    return mutex;
}

DebugSink& Sink() {
    static DebugSink sink;
    return sink;
}

std::atomic<bool> g_enabled{false};

}  // namespace

void DebugOutput(const std::string& message) {
    if (!g_enabled.load(std::memory_order_acquire)) {
        return;
    }
    std::lock_guard<std::mutex> lock(SinkMutex());
    // The flag was read before the lock, so the sink may have been emptied since, and calling an
    // empty std::function throws.
    if (Sink()) {
        // Runs under the non-recursive mutex: messages come one at a time, and a sink must not
        // call DebugOutput or SetDebugSink.
        Sink()(message);
    }
}

DebugSink SetDebugSink(DebugSink sink) {
    std::lock_guard<std::mutex> lock(SinkMutex());
    DebugSink previous = std::move(Sink());
    Sink() = std::move(sink);
    // Asks Sink(), because the parameter has been moved from.
    g_enabled.store(static_cast<bool>(Sink()), std::memory_order_release);
    return previous;
}

void SetDebugOutputToStderr() {
    SetDebugSink([](const std::string& message) {
        std::fwrite(message.data(), 1, message.size(), stderr);
        std::fflush(stderr);
    });
}

bool DebugOutputEnabled() {
    return g_enabled.load(std::memory_order_acquire);
}

}  // namespace platform
