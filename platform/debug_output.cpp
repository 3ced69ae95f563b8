/*
 * Routes debug text to one process-wide sink guarded by a mutex, with stderr as the fallback while
 * the sink is empty.
 */
#include "platform/debug_output.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace {
std::mutex &SinkMutex() {
    static std::mutex m;
    return m;
}
DebugOutputSink &InstalledSink() {
    static DebugOutputSink sink;
    return sink;
}
void WriteToStderr(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}
}  // namespace

DebugOutputSink SetDebugOutputSink(DebugOutputSink sink) {
    std::lock_guard<std::mutex> lock(SinkMutex());
    return std::exchange(InstalledSink(), std::move(sink));
}

void DebugOutput(std::string_view text) {
    DebugOutputSink sink;
    {
        // The sink is copied out and called with the mutex free, so it may itself call
        // SetDebugOutputSink without deadlock.
        std::lock_guard<std::mutex> lock(SinkMutex());
        sink = InstalledSink();
    }
    if (sink)
        sink(text);
    else
        WriteToStderr(text);
}
