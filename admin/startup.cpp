/*
 * Fills one vector with services in step order and empties it from the back, beside two
 * constructors that change floating-point traps and SIGPIPE handling.
 */
#include "admin/startup.h"

#include <csignal>
#include <fenv.h>

StartupObjects::StartupObjects(std::span<const StartupStep> steps) {
    objects_.reserve(steps.size());
    try {
        for (const StartupStep &step : steps)
            objects_.push_back(step.build());
    } catch (...) {
        // A constructor that throws gets no destructor call, so this must release them.
        DestroyAll();
        throw;
    }
}

StartupObjects::~StartupObjects() { DestroyAll(); }

void StartupObjects::DestroyAll() noexcept {
    while (!objects_.empty())
        objects_.pop_back();
}

MaskFloatExceptions::MaskFloatExceptions() { fedisableexcept(FE_ALL_EXCEPT); }

IgnoreBrokenPipe::IgnoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }
