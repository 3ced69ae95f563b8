/*
 * Supplies clock, local time, program path and sleep services on top of POSIX calls, with an
 * atomically replaceable tick source.
 */
#include "platform/kernel.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <unistd.h>

#include "platform/win_error.h"

namespace {
std::atomic<TickCountSource> gTickSource{nullptr};

uint32_t MonotonicTicks() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Computed in 64 bits and cut only at the end: 4294967 s and 300 ms make 4294967300, which is
    // returned as 4.
    uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}
}  // namespace

uint32_t GetTickCount() {
    // Loaded once into a local, so a concurrent replacement cannot turn the source null between
    // the test and the call.
    TickCountSource source = gTickSource.load(std::memory_order_acquire);
    return source ? source() : MonotonicTicks();
}

TickCountSource SetTickCountSource(TickCountSource source) { return gTickSource.exchange(source); }

bool LocalTime(std::time_t t, std::tm &out) {
    std::memset(&out, 0, sizeof out);
    if (localtime_r(&t, &out) == nullptr) {
        std::memset(&out, 0, sizeof out);
        return false;
    }
    return true;
}

std::string ModuleFileName() {
    // The link's target has no length limit we can know in advance, so grow
    // the buffer until readlink leaves room to spare.
    std::vector<char> buffer(256);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            SetLastErrorFromErrno(errno);
            return {};
        }
        // readlink cuts silently and adds no terminator, so a completely filled buffer may hold a
        // shortened path. A 256-byte path therefore takes a second round with 512 bytes.
        if (static_cast<size_t>(n) < buffer.size())
            return std::string(buffer.data(), static_cast<size_t>(n));
        buffer.resize(buffer.size() * 2);
    }
}

void Sleep(uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }
