/*
 * Produces pseudo-random words from one generator, built on first use and shared by the whole
 * process. Both public functions take the same lock before touching its state, so threads draw
 * from one sequence without overlapping.
 */
#include "core/random.h"

#include <chrono>
#include <mutex>

#include <unistd.h>

namespace {

// xoshiro256** over a state seeded by splitmix64.
struct Generator {
    uint64_t s[4];

    static uint64_t SplitMix(uint64_t &x) {
        uint64_t z = (x += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    static uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

    Generator() {
        uint64_t seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                        (static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) << 1) ^
                        (static_cast<uint64_t>(getpid()) << 32);
        // SplitMix advances seed at each call and its mixing is one-to-one, so the four words
        // differ and cannot all be zero, a state in which Next would return 0 for ever.
        for (auto &word : s)
            word = SplitMix(seed);
    }
    uint64_t Next() {
        const uint64_t result = Rotl(s[1] * 5, 7) * 9;
        const uint64_t t = s[1] << 17;
        s[2] ^= s[0];
        s[3] ^= s[1];
        s[1] ^= s[2];
        s[0] ^= s[3];
        s[2] ^= t;
        s[3] = Rotl(s[3], 45);
        return result;
    }
};

std::mutex gLock;

Generator &TheGenerator() {
    static Generator generator;
    return generator;
}

}  // namespace

uint64_t NextRandom() {
    std::lock_guard<std::mutex> hold(gLock);
    return TheGenerator().Next();
}

void FillRandomBytes(void *bytes, unsigned long n) {
    auto *out = static_cast<unsigned char *>(bytes);
    std::lock_guard<std::mutex> hold(gLock);
    Generator &g = TheGenerator();
    // Each draw supplies up to eight bytes, lowest first: n = 10 takes two draws and drops six
    // bytes of the second.
    for (unsigned long i = 0; i < n; i += 8) {
        uint64_t word = g.Next();
        for (unsigned long j = i; j < n && j < i + 8; ++j, word >>= 8)
            out[j] = static_cast<unsigned char>(word);
    }
}
