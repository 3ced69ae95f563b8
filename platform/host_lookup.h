// Host and service look-ups on one worker thread.
//
// The resolver blocks, so requests run on a thread of their own; the
// worker touches nothing but its own queue and the posted messages: a
// completed request leaves its result here and posts (message, handle,
// error in the high word of lParam) to the target that asked.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/message_loop.h"

struct LookupRequest {
    enum class Kind { HostByName, HostByAddr, Service };
    Kind kind = Kind::HostByName;
    std::string text;      // host or service name
    uint32_t address = 0;  // HostByAddr: IPv4, network byte order
};

struct LookupResult {
    uint32_t error = 0;    // a Windows Sockets number, 0 on success
    std::string name;      // the host's name
    uint32_t address = 0;  // the host's first IPv4 address, network byte order
    uint16_t port = 0;     // the service's port, network byte order
};

// The blocking look-up itself (run by the worker; tests call it directly).
LookupResult ResolveNow(const LookupRequest &request);

class LookupWorker {
public:
    LookupWorker();
    // Stops the thread; a look-up under way finishes on its own and its
    // result goes nowhere.
    ~LookupWorker();
    LookupWorker(const LookupWorker &) = delete;
    LookupWorker &operator=(const LookupWorker &) = delete;

    // Queues a request; returns its handle (never 0).
    uintptr_t Start(LookupRequest request, MessageTargetId target, uint32_t message);
    // The result of a completed request, once.
    std::optional<LookupResult> Take(uintptr_t handle);
    // The request is no longer wanted: not run when still queued, its
    // result dropped when it arrives.
    void Forget(uintptr_t handle);

    struct State;

private:
    std::shared_ptr<State> state_;
};
