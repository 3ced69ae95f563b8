// The program's one pseudo-random generator, seeded once per process from
// the clock: callers that need unpredictable filler bytes draw from it
// instead of reseeding a shared generator, so two draws in one millisecond
// still differ. Not for secrets.
#pragma once

#include <cstdint>

uint64_t NextRandom();
// Fills n bytes.
void FillRandomBytes(void *bytes, unsigned long n);
