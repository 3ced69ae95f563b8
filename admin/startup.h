// Start-up objects: process services built in a fixed order before the
// tool runs and destroyed in the exact reverse order after it, also when a
// later one fails to start.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

// One service: its name (for reports) and how to build it. Whatever build
// returns is kept alive until the services go.
struct StartupStep {
    const char *name;
    std::function<std::shared_ptr<void>()> build;
};

template <class T, class... Args>
StartupStep MakeStartupStep(const char *name, Args... args) {
    return {name, [=] { return std::static_pointer_cast<void>(std::make_shared<T>(args...)); }};
}

// Builds the steps in order. When one throws, those built so far are
// destroyed in reverse order and the exception goes on to the caller.
class StartupObjects {
public:
    explicit StartupObjects(std::span<const StartupStep> steps);
    ~StartupObjects();
    StartupObjects(const StartupObjects &) = delete;
    StartupObjects &operator=(const StartupObjects &) = delete;

private:
    void DestroyAll() noexcept;
    std::vector<std::shared_ptr<void>> objects_;
};

// Masks every floating-point exception, so script arithmetic yields
// infinities and NaN instead of traps.
class MaskFloatExceptions {
public:
    MaskFloatExceptions();
};

// A send to a peer that closed its end must come back as an error, not
// end the process with SIGPIPE.
class IgnoreBrokenPipe {
public:
    IgnoreBrokenPipe();
};
