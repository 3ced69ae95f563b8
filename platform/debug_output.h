// Debugger output: the text a developer watches while the tool runs. The
// default writes each text to stderr as it stands; tests and the window
// layer may replace the sink.
#pragma once

#include <functional>
#include <string_view>

using DebugOutputSink = std::function<void(std::string_view text)>;

// Installs a sink and returns the one it replaces; an empty sink restores
// the default.
DebugOutputSink SetDebugOutputSink(DebugOutputSink sink);

// Hands the text to the installed sink.
void DebugOutput(std::string_view text);

class ScopedDebugOutputSink {
public:
    explicit ScopedDebugOutputSink(DebugOutputSink sink) : previous_(SetDebugOutputSink(std::move(sink))) {}
    ~ScopedDebugOutputSink() { SetDebugOutputSink(std::move(previous_)); }
    ScopedDebugOutputSink(const ScopedDebugOutputSink &) = delete;
    ScopedDebugOutputSink &operator=(const ScopedDebugOutputSink &) = delete;

private:
    DebugOutputSink previous_;
};
