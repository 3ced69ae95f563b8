// The best (shortest) time of a few rounds of some work, in seconds: the
// figure benchmarks compare, least disturbed by the rest of the machine.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>

inline double BestSeconds(int rounds, const std::function<void()> &work) {
    double best = 1e30;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}
